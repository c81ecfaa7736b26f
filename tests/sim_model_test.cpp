// The virtual BMS, driven through the transactions on a virtual clock.
#include <gtest/gtest.h>

#include "base/afe_type.h"
#include "link/bms_frame.h"
#include "link/transactions.h"
#include "tests/support/sim_link.h"

namespace {

SimFault Fault(SimFault::Kind kind, std::initializer_list<int> regs, uint8_t directions = kSimBoth,
               int remaining = -1) {
  SimFault fault{kind, {}, directions, remaining};
  for (int r : regs) fault.registers.set(static_cast<size_t>(r));
  return fault;
}

struct OpenSimLink : SimLink {
  explicit OpenSimLink(SimOptions options = {}) : SimLink(std::move(options)) { Open("/dev/sim", 9600, 0); }
};

std::vector<std::string> Outcomes(const VirtualBms& bms) {
  std::vector<std::string> out;
  for (const SimRequest& r : bms.Requests()) out.push_back(r.outcome);
  return out;
}

unsigned Word(const BlockBuffer& block, size_t offset) { return block[1 + offset] * 256u + block[2 + offset]; }

}  // namespace

TEST(SimModel, BasicInfoLengthFollowsReplyFormAndSensors) {
  for (int form : {23, 24, 29, 32}) {
    for (int sensors : {0, 3, 8}) {
      SCOPED_TRACE("form " + std::to_string(form) + ", sensors " + std::to_string(sensors));
      SimOptions options;
      options.basicForm = form;
      options.ntcCount = sensors;
      options.cellCount = 13;
      OpenSimLink link(options);
      BlockBuffer block{};
      ASSERT_TRUE(ReadBlock(link, 0x03, block));
      EXPECT_EQ(block[0], form + 2 * sensors);
      EXPECT_EQ(block[1 + 21], 13);
      EXPECT_EQ(block[1 + 22], sensors);
      EXPECT_EQ(Word(block, 6), 1000u);  // nominal capacity = register 0x10
      if (form == 29) {
        EXPECT_EQ(Word(block, 23 + 2 * sensors), 800u);  // full charge = register 0x11
      } else if (form == 32) {
        EXPECT_EQ(Word(block, 26 + 2 * sensors), 800u);
      }
      ASSERT_TRUE(ReadBlock(link, 0x04, block));
      EXPECT_EQ(block[0], 26);
    }
  }
}

TEST(SimModel, LiveValuesHangTogether) {
  SimOptions options;
  options.currentMa = -3000;
  OpenSimLink link(options);
  BlockBuffer basic{}, cells{};
  ASSERT_TRUE(ReadBlock(link, 0x03, basic));
  ASSERT_TRUE(ReadBlock(link, 0x04, cells));
  unsigned sum = 0;
  for (int i = 0; i < 15; ++i) {
    const unsigned mv = Word(cells, 2 * i);
    EXPECT_GT(mv, 3500u);
    EXPECT_LT(mv, 4000u);
    sum += mv;
  }
  EXPECT_NEAR(Word(basic, 0), sum / 10.0, 3);
  // -3 A plus the uncalibrated 20 mA sensor offset, as 16-bit two's complement.
  EXPECT_EQ(Word(basic, 2), 65536u - 298);
  EXPECT_EQ(basic[1 + 19], 60);            // rsoc at the start
  EXPECT_EQ(basic[1 + 20], 3);             // both FETs on
  EXPECT_NEAR(Word(basic, 23), 2981, 40);  // first sensor near 25 degrees
}

TEST(SimModel, ScenarioSwingsBetweenChargeAndDischarge) {
  VirtualBms bms;
  bool charged = false, discharged = false;
  for (uint64_t t = 0; t < 600000; t += 5000) {
    LiveValues live = bms.Live(t);
    charged |= live.current > 100;
    discharged |= live.current < -100;
    EXPECT_LE(live.rsoc, 100);
    EXPECT_EQ(live.protect, 0) << "at " << t;
  }
  EXPECT_TRUE(charged);
  EXPECT_TRUE(discharged);
  EXPECT_NE(bms.Live(0).cellMv[0], bms.Live(60000).cellMv[0]);
}

TEST(SimModel, ParameterWritesNeedFactoryModeAndTheApplyingExit) {
  OpenSimLink link;
  uint16_t value = 0;
  ASSERT_TRUE(ReadWord(link, 0x10, value));
  EXPECT_EQ(value, 1000);
  EXPECT_FALSE(WriteWord(link, 0x10, 1234)) << "outside factory mode";
  EXPECT_FALSE(WriteWord(link, 0x00, 0x1234)) << "wrong entry code";

  ASSERT_TRUE(EnterFactoryMode(link));
  ASSERT_TRUE(WriteWord(link, 0x10, 1234));
  ASSERT_TRUE(ReadWord(link, 0x10, value));
  EXPECT_EQ(value, 1234) << "a factory session reads what it wrote";
  ASSERT_TRUE(ExitFactoryMode(link, kExitKeep));
  ASSERT_TRUE(ReadWord(link, 0x10, value));
  EXPECT_EQ(value, 1000) << "0x0000 leaves without taking the writes on";

  ASSERT_TRUE(EnterFactoryMode(link));
  ASSERT_TRUE(WriteWord(link, 0x10, 1234));
  const uint8_t name[] = {5, 4, 'T', 'E', 'S', 'T'};  // frame count, text length, text
  ASSERT_TRUE(WriteBlock(link, 0xA1, name));
  EXPECT_FALSE(WriteWord(link, 0x01, 0x1111)) << "unknown exit code";
  ASSERT_TRUE(ExitFactoryMode(link, kExitFactory));
  EXPECT_EQ(link.bms().LastExitCode(), 0x2829);
  EXPECT_FALSE(link.bms().InFactoryMode());
  ASSERT_TRUE(ReadWord(link, 0x10, value));
  EXPECT_EQ(value, 1234);
  BlockBuffer block{};
  ASSERT_TRUE(ReadBlock(link, 0xA1, block));
  EXPECT_EQ(std::string(block.begin() + 1, block.begin() + 1 + block[0]), std::string("\x04TEST"));
  EXPECT_FALSE(ReadBlock(link, 0x99, block)) << "unknown register";
}

TEST(SimModel, CalibrationShowsInTheLiveRegisters) {
  SimOptions options;
  options.currentMa = 2000;
  OpenSimLink link(options);
  ASSERT_TRUE(EnterFactoryMode(link));
  ASSERT_TRUE(WriteWord(link, 0xB4, 3300));      // cell 5
  ASSERT_TRUE(WriteWord(link, 0xD1, 2731 - 5));  // sensor 2 at -0.5 degrees
  ASSERT_TRUE(WriteWord(link, 0xAE, 250));       // charge current 2.5 A
  BlockBuffer block{};
  ASSERT_TRUE(ReadBlock(link, 0x04, block));
  EXPECT_NE(Word(block, 8), 3300u) << "not before the exit code";
  ASSERT_TRUE(ExitFactoryMode(link, kExitApply));
  ASSERT_TRUE(ReadBlock(link, 0x04, block));
  EXPECT_EQ(Word(block, 8), 3300u);
  ASSERT_TRUE(ReadBlock(link, 0x03, block));
  EXPECT_EQ(Word(block, 2), 250u);
  EXPECT_EQ(Word(block, 23 + 2), 2726u);

  // Resistances are written without factory mode and raise the drop under load.
  std::vector<uint8_t> payload(61, 0);
  payload[0] = 60;
  payload[1] = 0x03;  // cell 1: 0x0320 = 80 milliohm
  payload[2] = 0x20;
  const uint16_t before = link.bms().Live(link.clock().TickMs()).cellMv[0];
  ASSERT_TRUE(WriteBlock(link, 0xF6, payload));
  EXPECT_EQ(link.bms().Resistances()[0], 800);
  EXPECT_EQ(link.bms().Resistances()[1], 0);
  EXPECT_GT(link.bms().Live(link.clock().TickMs()).cellMv[0], before + 100);
  ASSERT_TRUE(ReadBlock(link, 0xF6, block));
  EXPECT_EQ(block[0], 60);
}

TEST(SimModel, FaultsDoWhatTheySay) {
  struct Case {
    const char* name;
    SimFault fault;
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {
      {"silent", Fault(SimFault::kSilent, {0x10}), {"silent", "silent", "silent"}},
      {"silent once", Fault(SimFault::kSilent, {0x10}, kSimRead, 1), {"silent", "ok"}},
      {"refused", Fault(SimFault::kRefuse, {0x10}, kSimRead), {"refused", "refused", "refused"}},
      {"refused writes only", Fault(SimFault::kRefuse, {0x10}, kSimWrite), {"ok"}},
      {"bad checksum", Fault(SimFault::kBadChecksum, {0x10}), {"ok,badsum", "ok,badsum", "ok,badsum"}},
      {"other register", Fault(SimFault::kSilent, {0x11}), {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions options;
    options.faults = {c.fault};
    OpenSimLink link(options);
    uint16_t value = 0;
    EXPECT_EQ(ReadWord(link, 0x10, value), c.outcomes.back() == "ok");
    EXPECT_EQ(Outcomes(link.bms()), c.outcomes);
  }
}

TEST(SimModel, SilenceCostsTheReaderItsDeadlines) {
  SimOptions options;
  options.silent = true;
  OpenSimLink link(options);
  const uint64_t start = link.clock().TickMs();
  uint16_t value = 0;
  EXPECT_FALSE(ReadWord(link, 0x10, value));
  EXPECT_NEAR(static_cast<double>(link.clock().TickMs() - start), 3000, 150);
  EXPECT_EQ(link.bms().Requests().size(), 3u) << "silent, but every request is logged";
}

TEST(SimModel, DelayedReplyMissesItsReadersDeadline) {
  SimOptions options;
  SimFault delay = Fault(SimFault::kDelay, {0x10}, kSimRead, 1);
  delay.delayMs = 1400;
  options.faults = {delay};
  OpenSimLink link(options);
  uint16_t value = 0;
  ASSERT_TRUE(ReadWord(link, 0x10, value)) << "the second attempt's own reply is the answer";
  EXPECT_EQ(value, 1000);
  EXPECT_EQ(Outcomes(link.bms()), (std::vector<std::string>{"ok,delay=1400", "ok"}));
}

TEST(SimModel, RegisterZeroAndMissingRegisters) {
  SimOptions options;
  options.afeCode = std::nullopt;
  options.lacking.set(0x42);
  OpenSimLink link(options);
  uint16_t value = 0;
  EXPECT_FALSE(ReadWord(link, 0x00, value));
  EXPECT_EQ(link.bms().Requests().back().outcome, "silent");
  EXPECT_FALSE(ReadWord(link, 0x42, value));
  EXPECT_EQ(link.bms().Requests().back().outcome, "unknown");
  EXPECT_TRUE(ReadWord(link, 0x43, value));
  EXPECT_EQ(value, 3850);

  link.bms().options().afeCode = 3;
  EXPECT_TRUE(ReadWord(link, 0x00, value));
  EXPECT_EQ(value, 3);
}

TEST(SimModel, DefaultHardwareBytesFollowTheAfeFamily) {
  SimOptions options;
  EXPECT_EQ(DefaultRegisters(options).words[0x38], 0x1D68);  // positions 5, 3, 8, 6 for AfeType 0
  EXPECT_EQ(DefaultRegisters(options).words[0x39], 0xB005);  // delays 3 and 2, release 5 s
  options.afeCode = 3;
  EXPECT_EQ(DefaultRegisters(options).words[0x38], 0x8653);
  EXPECT_EQ(DefaultRegisters(options).words[0x39], 0x3205);
  options.afeCode = 5;  // no voltage delay lists: all ones
  EXPECT_EQ(DefaultRegisters(options).words[0x39], 0xFF05);
}

TEST(SimModel, ClockIsBcdFromItsBase) {
  SimOptions options;
  OpenSimLink link(options);
  link.clock().Set(61000);
  BlockBuffer block{};
  ASSERT_TRUE(ReadBlock(link, 0x06, block));
  EXPECT_EQ(HexBytes(std::span(block).first(7)), "06 01 01 12 01 06 24");
  link.bms().options().clock = false;
  EXPECT_FALSE(ReadBlock(link, 0x06, block));
}

// Bytes straight into the model, as a pseudo-terminal delivers them.
TEST(SimModel, FindsRequestsInChunksAndGarbage) {
  VirtualBms bms;
  const std::vector<uint8_t> request = BuildRequest(kCmdRead, 0x10, {});
  auto feed = [&](std::vector<uint8_t> bytes, uint64_t at) { return bms.OnBytes(bytes, at); };
  const std::string reply = "DD 10 00 02 03 E8 FF 13 77";

  // One byte at a time, after line noise and a false start byte.
  std::vector<uint8_t> noisy = {0x00, 0x77, 0xDD, 0x13, 0xDD};
  noisy.insert(noisy.end(), request.begin(), request.end());
  std::vector<SimReply> replies;
  for (size_t i = 0; i < noisy.size(); ++i)
    for (SimReply& r : feed({noisy[i]}, 10)) replies.push_back(r);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(HexBytes(replies[0].bytes), reply);

  // A corrupted frame is dropped; the good one right behind it answered.
  std::vector<uint8_t> twice = request;
  twice[5] ^= 1;
  twice.insert(twice.end(), request.begin(), request.end());
  replies = feed(twice, 20);
  ASSERT_EQ(replies.size(), 1u);

  // A frame cut short is given up after a pause in the line.
  feed({0xDD, 0xA5, 0x10}, 30);
  replies = feed(request, 500);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(HexBytes(replies[0].bytes), reply);
  EXPECT_EQ(bms.Requests().size(), 3u);
  EXPECT_EQ(FormatRequest(bms.Requests()[0]), "10 read 0x10 - ok");
}

namespace {

// Records what reaches it; becomes active on a handover or on "AA 55".
class FakeBootloader : public SimBootloader {
 public:
  explicit FakeBootloader(std::vector<uint8_t>& seen, int& handover) : seen_(seen), handover_(handover) {}
  bool Active() const override { return active_; }
  void Handover(uint16_t code) override {
    handover_ = code;
    active_ = true;
  }
  std::vector<SimReply> OnBytes(std::span<const uint8_t> data, uint64_t) override {
    seen_.insert(seen_.end(), data.begin(), data.end());
    if (!active_ && seen_.size() >= 2 && seen_[seen_.size() - 2] == 0xAA && seen_.back() == 0x55) active_ = true;
    return {SimReply{0, {0x01}}};
  }

 private:
  std::vector<uint8_t>& seen_;
  int& handover_;
  bool active_ = false;
};

}  // namespace

TEST(SimModel, BootloaderGetsHandoverAndForeignBytes) {
  std::vector<uint8_t> seen;
  int handover = -1;
  VirtualBms bms;
  bms.AttachBootloader(std::make_unique<FakeBootloader>(seen, handover));
  const uint8_t code[] = {0x6B, 0x2E};
  std::vector<uint8_t> bytes = BuildRequest(kCmdWrite, 0x02, code);
  bytes.insert(bytes.end(), {0xDD, 0xA5, 0x03});  // after the handover: for the bootloader
  std::vector<SimReply> replies = bms.OnBytes(bytes, 0);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(HexBytes(replies[0].bytes), "DD 02 00 00 00 00 77") << "the BMS answers before it hands over";
  EXPECT_EQ(handover, 0x6B2E);
  EXPECT_EQ(HexBytes(seen), "DD A5 03");

  std::vector<uint8_t> seen2;
  VirtualBms bms2;
  bms2.AttachBootloader(std::make_unique<FakeBootloader>(seen2, handover));
  std::vector<uint8_t> wake = {0xAA, 0x55};
  const std::vector<uint8_t> request = BuildRequest(kCmdRead, 0x10, {});
  wake.insert(wake.end(), request.begin(), request.end());
  replies = bms2.OnBytes(wake, 0);
  EXPECT_EQ(seen2.size(), 2 + request.size()) << "once awake, the register frame is the bootloader's";
  EXPECT_TRUE(bms2.Requests().empty());
}
