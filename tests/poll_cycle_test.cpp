#include <gtest/gtest.h>

#include <future>
#include <map>

#include "base/port_claim.h"
#include "link/bms_frame.h"
#include "pack/poll_engine.h"
#include "tests/support/scripted_link.h"
#include "tests/support/sim_link.h"

namespace {

constexpr uint64_t kReplyDelayMs = 5;

// A BMS that answers the read requests of the registers in `payloads` after
// kReplyDelayMs and stays silent to the others.
ScriptedLink::Responder LiveRegisters(std::map<uint8_t, std::vector<uint8_t>> payloads) {
  return [payloads](const std::vector<uint8_t>& request) {
    auto it = payloads.find(request[2]);
    if (request[1] != kCmdRead || it == payloads.end()) return std::vector<Arrival>{};
    return std::vector<Arrival>{{kReplyDelayMs, BuildReply(it->first, 0, it->second)}};
  };
}

std::vector<uint8_t> Basic() {
  std::vector<uint8_t> d(23, 0);
  d[0] = 0x14, d[1] = 0xC0;              // 53.12 V
  d[21] = 4;                             // cells
  d[22] = 1;                             // sensors
  d.push_back(0x0B), d.push_back(0xA5);  // 2981
  return d;
}
const std::vector<uint8_t> kCells = {0x0C, 0xE4, 0x0C, 0xE5, 0x0C, 0xE6, 0x0C, 0xE7};
const std::vector<uint8_t> kText = {'V', 'E', 'S', 'K'};
const std::vector<uint8_t> kClock = {0x56, 0x34, 0x12, 0x02, 0x08, 0x22};

std::map<uint8_t, std::vector<uint8_t>> AllRegisters() {
  return {{0x03, Basic()}, {0x04, kCells}, {0x05, kText}, {0x06, kClock}};
}

struct CycleRun {
  std::vector<int> states;  // link state at each state event
  int doneEvents = 0;
  PackStatus status;
  std::atomic<int> linkState{kLinkNone};
};

SerialSettings Settings(int rtc = 0) {
  SerialSettings s;
  s.portIndex = 0;
  s.portPath = "/dev/ttyBMS";
  s.baudRate = 9600;
  s.parityIndex = 2;
  s.stopBits = 2;
  s.rtc = rtc;
  return s;
}

void RunCycle(ScriptedLink& link, const SerialSettings& settings, CycleRun& run) {
  PollCycleEvents events{[&] { run.states.push_back(run.linkState.load()); }, [&] { ++run.doneEvents; }};
  RunPollCycle(link, settings, run.status, run.linkState, events);
}

std::vector<uint8_t> RegistersAsked(const ScriptedLink& link) {
  std::vector<uint8_t> regs;
  for (const auto& w : link.Writes()) regs.push_back(w.bytes[2]);
  return regs;
}

// Hands the engine a line that the test keeps and inspects.
class BorrowedLine : public SerialLine {
 public:
  explicit BorrowedLine(SerialLine& line) : line_(line) {}
  bool Open(const std::string& d, int b, int s) override { return line_.Open(d, b, s); }
  void SetParity(char letter) override { line_.SetParity(letter); }
  bool Reconfigure(int b, int s) override { return line_.Reconfigure(b, s); }
  void Close() override { line_.Close(); }
  bool IsOpen() const override { return line_.IsOpen(); }
  bool Write(const uint8_t* data, size_t count) override { return line_.Write(data, count); }
  size_t Read(uint8_t* buffer, size_t count) override { return line_.Read(buffer, count); }
  void DiscardInput() override { line_.DiscardInput(); }
  Clock& LinkClock() override { return line_.LinkClock(); }

 private:
  SerialLine& line_;
};

// An engine over one scripted link that counts the lines it was given.
struct EngineRig {
  ScriptedLink link{LiveRegisters(AllRegisters())};
  std::atomic<int> portsMade{0};
  PollEngine engine{[this] {
                      ++portsMade;
                      return std::make_unique<BorrowedLine>(link);
                    },
                    {}};
};

}  // namespace

TEST(PollCycle, ReadsRegistersInOrderWithItsWaits) {
  for (int rtc : {0, 1}) {
    SCOPED_TRACE(rtc);
    ScriptedLink link(LiveRegisters(AllRegisters()));
    const uint64_t opened = link.clock().TickMs();
    CycleRun run;
    RunCycle(link, Settings(rtc), run);

    // Opened with stop-bit code 0 whatever is stored, then parity.
    ASSERT_GE(link.Events().size(), 2u);
    EXPECT_EQ(link.Events()[0], "open " + PortDevice(Settings()) + " 9600 0");
    EXPECT_EQ(link.Events()[1], "parity E");
    EXPECT_EQ(link.Events().back(), "close");

    const auto& w = link.Writes();
    ASSERT_EQ(RegistersAsked(link), rtc ? std::vector<uint8_t>({3, 4, 5, 6}) : std::vector<uint8_t>({3, 4, 5}));
    // 100 ms sleep, then each request after the transaction's 10 ms pause
    // (11 ms on a millisecond tick); 30 ms pauses after 0x03 and 0x04 only.
    EXPECT_EQ(w[0].atMs - opened, 100u + 11);
    EXPECT_EQ(w[1].atMs - w[0].atMs, kReplyDelayMs + 31 + 11);
    EXPECT_EQ(w[2].atMs - w[1].atMs, kReplyDelayMs + 31 + 11);
    if (rtc) {
      EXPECT_EQ(w[3].atMs - w[2].atMs, kReplyDelayMs + 11);
    }

    EXPECT_EQ(run.states, (std::vector<int>{kLinkReading, kLinkRead}));
    EXPECT_EQ(run.doneEvents, 1);
    EXPECT_TRUE(IsPortFree());
    EXPECT_EQ(run.status.totalVoltage, 5312);
    EXPECT_EQ(run.status.cellVoltage[3], 3303);
    EXPECT_EQ(run.status.hardwareInfo.length, 4);
    EXPECT_EQ(run.status.rtcData.length, rtc ? 6 : 0);
  }
}

TEST(PollCycle, PortThatCannotBeOpened) {
  ScriptedLink link(LiveRegisters(AllRegisters()));
  link.failOpen = true;
  CycleRun run;
  RunCycle(link, Settings(), run);
  EXPECT_EQ(run.states, std::vector<int>{kLinkOpenFailed});
  EXPECT_EQ(run.doneEvents, 0);
  EXPECT_TRUE(link.Writes().empty());
  EXPECT_TRUE(IsPortFree());
  EXPECT_EQ(run.status, PackStatus{});
}

// Which registers answer decides the link state; a silent register leaves
// its fields as the last reply set them.
TEST(PollCycle, PartialAnswers) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answering;
    int finalState;
  } cases[] = {
      {"all", {3, 4, 5}, kLinkRead},    {"0x04 only", {4}, kLinkRead}, {"0x03 only", {3}, kLinkRead},
      {"text only", {5}, kLinkReading}, {"silent", {}, kLinkReading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<uint8_t, std::vector<uint8_t>> payloads;
    for (uint8_t reg : c.answering) payloads[reg] = AllRegisters()[reg];
    ScriptedLink link(LiveRegisters(payloads));
    CycleRun run;
    run.status.totalVoltage = 1;  // left from an earlier cycle
    run.status.cellVoltage[0] = 2;
    RunCycle(link, Settings(), run);
    EXPECT_EQ(run.states, (std::vector<int>{kLinkReading, c.finalState}));
    EXPECT_EQ(run.doneEvents, 1);
    auto answered = [&](uint8_t reg) { return payloads.count(reg) > 0; };
    EXPECT_EQ(run.status.totalVoltage, answered(3) ? 5312 : 1);
    EXPECT_EQ(run.status.cellVoltage[0], answered(4) ? 3300 : 2);
    // Every register was asked three times when silent, once otherwise.
    EXPECT_EQ(link.Writes().size(), 3u * (3 - c.answering.size()) + c.answering.size());
  }
}

// The largest pack the record holds, in the longest reply form, read from
// the virtual BMS in virtual time.
TEST(PollCycle, LargestPackFromTheVirtualBms) {
  SimOptions options;
  options.cellCount = 32;
  options.ntcCount = 8;
  options.basicForm = 32;
  options.balanceMask = 0x80000001u;
  options.protectMask = 0x1001;
  options.fetBits = 3;
  options.currentMa = -1500;
  SimLink link(options);
  CycleRun run;
  RunCycle(link, Settings(1), run);
  const PackStatus& s = run.status;
  EXPECT_EQ(run.states, (std::vector<int>{kLinkReading, kLinkRead}));
  EXPECT_EQ(s.cellCount, 32);
  EXPECT_EQ(s.cellVoltageCount, 32);
  EXPECT_EQ(s.ntcCount, 8);
  EXPECT_EQ(s.balanceStatus, 0x80000001u);
  EXPECT_EQ(s.protectStatus, 0x1001);
  EXPECT_EQ(s.fetStatus, 3);
  EXPECT_NEAR(SignedCurrent(s.current), -150, 5);  // the model adds measurement noise
  EXPECT_EQ(HardwareText(s), "VBMS-32S-SIM");
  EXPECT_GE(s.rtcData.length, 6);
  EXPECT_NE(s.fullChargeCap, 0);
  int sum = 0;
  for (int i = 0; i < 32; ++i) sum += s.cellVoltage[i];
  EXPECT_NEAR(s.totalVoltage * 10, sum, 32 * 10);
}

TEST(PollEngineTick, BusyPortSkipsTheTick) {
  EngineRig rig;
  ClaimPort();  // another feature holds the line
  EXPECT_FALSE(rig.engine.Tick(Settings()));
  EXPECT_EQ(rig.portsMade, 0);
  ReleasePort();
  EXPECT_TRUE(rig.engine.Tick(Settings()));
  JoinCurrentWorker();
  EXPECT_EQ(rig.portsMade, 1);
  EXPECT_EQ(rig.engine.LinkState(), kLinkRead);
  EXPECT_TRUE(IsPortFree());
}

TEST(PollEngineTick, RunningWorkerSkipsTheTick) {
  EngineRig rig;
  std::promise<void> finish;
  StartCurrentWorker(PortClaim::TryTake(), [done = finish.get_future().share()](PortClaim&) { done.wait(); });
  EXPECT_FALSE(rig.engine.Tick(Settings()));
  finish.set_value();
  JoinCurrentWorker();
  EXPECT_TRUE(rig.engine.Tick(Settings()));
  JoinCurrentWorker();
  EXPECT_EQ(rig.portsMade, 1);
}

// The record is published before the done event, and each cycle keeps the
// fields that its silent registers did not refresh.
TEST(PollEngineTick, PublishesBeforeDone) {
  ScriptedLink link(LiveRegisters(AllRegisters()));
  PollEngine* self = nullptr;
  std::vector<int> seenAtDone;
  std::vector<int> states;
  PollEngine engine(
      [&] { return std::make_unique<BorrowedLine>(link); },
      {[&] { states.push_back(self->LinkState()); }, [&] { seenAtDone.push_back(self->Snapshot().totalVoltage); }});
  self = &engine;
  ASSERT_TRUE(engine.Tick(Settings()));
  engine.WaitForCycle();
  JoinCurrentWorker();
  EXPECT_EQ(engine.Status().totalVoltage, 5312);

  link.SetResponder(LiveRegisters({{0x04, {0x0D, 0x00}}}));
  ASSERT_TRUE(engine.Tick(Settings()));
  JoinCurrentWorker();
  EXPECT_FALSE(engine.CycleRunning());
  EXPECT_EQ(seenAtDone, (std::vector<int>{5312, 5312}));
  EXPECT_EQ(states, (std::vector<int>{kLinkReading, kLinkRead, kLinkReading, kLinkRead}));
  EXPECT_EQ(engine.Status().cellVoltage[0], 0x0D00);
  EXPECT_EQ(engine.Status().cellVoltage[1], 3301);
}

// A stop request ends the cycle early: the register under way gets no
// further attempt, no later register is asked, and what was read is still
// reported before the port is closed and released.
TEST(PollCycle, StopRequestEndsTheCycle) {
  struct Case {
    const char* name;
    std::map<uint8_t, std::vector<uint8_t>> answering;
    int finalState;
  } cases[] = {
      {"silent BMS, stopped during 0x03", {}, kLinkReading},
      {"stopped once 0x03 has answered", {{0x03, Basic()}}, kLinkRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    const ScriptedLink::Responder answer = LiveRegisters(c.answering);
    ScriptedLink link([&](const std::vector<uint8_t>& request) {
      stop.request_stop();  // e.g. the window closes while 0x03 is asked
      return answer(request);
    });
    CycleRun run;
    const uint64_t start = link.clock().TickMs();
    RunPollCycle(link, Settings(1), run.status, run.linkState,
                 {[&] { run.states.push_back(run.linkState.load()); }, [&] { ++run.doneEvents; }}, stop.get_token());
    EXPECT_EQ(RegistersAsked(link), std::vector<uint8_t>{0x03});
    EXPECT_LE(link.clock().TickMs() - start, 100u + 11 + 1100);  // one read of a silent line at most
    EXPECT_EQ(run.states, (std::vector<int>{kLinkReading, c.finalState}));
    EXPECT_EQ(run.doneEvents, 1);
    EXPECT_EQ(run.status.totalVoltage, c.answering.empty() ? 0 : 5312);
    EXPECT_EQ(link.Events().back(), "close");
    EXPECT_TRUE(IsPortFree());
  }
}
