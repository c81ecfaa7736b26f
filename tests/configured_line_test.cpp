// Each job opens the configured line with its own stop-bit and parity rule.
#include "base/configured_line.h"

#include <gtest/gtest.h>

#include "support/scripted_link.h"

namespace {

SerialSettings TwoStopBitsEven() {
  SerialSettings s;
  s.portIndex = 0;
  s.portPath = "/dev/ttyUSB0";
  s.baudRate = 19200;
  s.parityIndex = 2;
  s.stopBits = 2;
  return s;
}

TEST(ConfiguredLine, EachUseOpensWithItsStopBitsAndParity) {
  struct Row {
    LineUse use;
    std::vector<std::string> events;
  };
  const std::string open = "open " + PortDevice(TwoStopBitsEven()) + " 19200 ";
  const Row rows[] = {
      {LineUse::kLivePoll, {open + "0", "parity E"}},
      {LineUse::kCalibration, {open + "0", "parity E"}},
      {LineUse::kParameters, {open + "2", "parity E"}},
      {LineUse::kCommandLine, {open + "2", "parity E"}},
      {LineUse::kPortTrial, {open + "2", "parity E"}},
      {LineUse::kDownload, {open + "2"}},  // the procedure sets the parity
  };
  for (const Row& row : rows) {
    ScriptedLink line;
    EXPECT_TRUE(OpenConfiguredLine(line, TwoStopBitsEven(), row.use));
    EXPECT_EQ(line.Events(), row.events) << static_cast<int>(row.use);
  }
}

TEST(ConfiguredLine, BaudOverrideNoParityIndexAndFailedOpen) {
  SerialSettings s = TwoStopBitsEven();
  s.parityIndex = 0;
  ScriptedLink line;
  EXPECT_TRUE(OpenConfiguredLine(line, s, LineUse::kDownload, 9600));
  EXPECT_EQ(line.Events().front(), "open " + PortDevice(s) + " 9600 2");

  s.parityIndex = 7;  // a hand-edited file: no parity is set at all
  ScriptedLink other;
  EXPECT_TRUE(OpenConfiguredLine(other, s, LineUse::kParameters));
  EXPECT_EQ(other.Events().size(), 1u);

  ScriptedLink refusing;
  refusing.failOpen = true;
  EXPECT_FALSE(OpenConfiguredLine(refusing, s, LineUse::kLivePoll));
  EXPECT_EQ(refusing.Events().size(), 1u) << "no parity on a line that did not open";
}

}  // namespace
