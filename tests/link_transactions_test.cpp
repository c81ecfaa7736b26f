#include <gtest/gtest.h>

#include "link/bms_frame.h"
#include "link/transactions.h"
#include "tests/support/scripted_link.h"

namespace {

ScriptedLink OpenLink(ScriptedLink::Responder responder) {
  ScriptedLink link(std::move(responder));
  link.Open("/dev/null", 9600, 0);
  return link;
}

}  // namespace

TEST(Frame, ReadRequestForRegister3) {
  EXPECT_EQ(HexBytes(BuildRequest(kCmdRead, 0x03, {})), "DD A5 03 00 FF FD 77");
}

TEST(Transactions, ReadWordTakesValueFromReply) {
  auto link = OpenLink([](const std::vector<uint8_t>&) {
    return std::vector<Arrival>{{5, ParseHex("DD 10 00 02 0F A0 FF 4F 77")}};
  });
  uint16_t value = 0;
  EXPECT_TRUE(ReadWord(link, 0x10, value));
  EXPECT_EQ(value, 0x0FA0);
}
