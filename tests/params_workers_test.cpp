#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "base/afe_type.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "base/problem_text.h"
#include "link/bms_frame.h"
#include "params/param_workers.h"
#include "platform/serial_port.h"
#include "tests/support/scripted_link.h"
#include "tests/support/sim_link.h"

namespace {

bool IsBlockRegister(uint8_t reg) { return reg >= 0xA0 && reg <= 0xAA; }

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// A register-level BMS behind the scripted link.  It logs each request as
// "r10" (read), "w10=03E8" (word write) or "wA0:03 41 42 43" (block write).
class FakeBms {
 public:
  std::map<uint8_t, uint16_t> words;
  std::map<uint8_t, std::vector<uint8_t>> blocks;
  std::optional<uint16_t> afeCode = 0;  // nullopt: register 0x00 is never answered
  std::set<uint8_t> refused;            // answered with status 0x80
  std::vector<std::string> requests;

  void Load(const ParamSet& p) {
    for (int reg = 0x10; reg <= 0x48; ++reg)
      words[static_cast<uint8_t>(reg)] = RegisterWord(p, static_cast<uint8_t>(reg));
    blocks[0xA0] = TextPayload(p.ManufacturerName);
    blocks[0xA1] = TextPayload(p.DeviceName);
    blocks[0xA2] = TextPayload(p.BarCode);
    std::vector<uint8_t> counts;
    for (int32_t c : p.ProtectionCounts) {
      counts.push_back(static_cast<uint8_t>(c >> 8));
      counts.push_back(static_cast<uint8_t>(c));
    }
    blocks[0xAA] = counts;
  }

  ScriptedLink::Responder Responder() {
    return [this](const std::vector<uint8_t>& frame) { return Answer(frame); };
  }

 private:
  std::vector<Arrival> Answer(const std::vector<uint8_t>& f) {
    if (f.size() < 7 || f[0] != kFrameStart) return {};
    const uint8_t reg = f[2];
    const std::vector<uint8_t> data(f.begin() + 4, f.begin() + 4 + f[3]);
    const bool read = f[1] == kCmdRead;
    if (read) {
      requests.push_back("r" + Hex2(reg));
    } else if (data.size() == 2 && !IsBlockRegister(reg)) {
      requests.push_back("w" + Hex2(reg) + "=" + Hex4(data[0] * 256u + data[1]));
    } else {
      requests.push_back("w" + Hex2(reg) + ":" + HexBytes(data));
    }
    if (reg == 0x00 && read && !afeCode) return {};
    auto reply = [reg](uint8_t status, std::vector<uint8_t> bytes) {
      return std::vector<Arrival>{{5, BuildReply(reg, status, bytes)}};
    };
    if (refused.count(reg)) return reply(kStatusRefused, {});
    if (!read) {
      if (IsBlockRegister(reg)) blocks[reg] = data;
      else if (reg >= 0x10) words[reg] = static_cast<uint16_t>(data[0] * 256 + data[1]);
      return reply(0, {});
    }
    if (IsBlockRegister(reg)) return reply(0, blocks[reg]);
    const uint16_t value = reg == 0x00 ? *afeCode : words[reg];
    return reply(0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  }
};

using Requests = std::vector<std::string>;

Requests Reads(int from, int to) {
  Requests r;
  for (int reg = from; reg <= to; ++reg) r.push_back("r" + Hex2(reg));
  return r;
}

Requests Writes(const ParamSet& p, int from, int to) {
  Requests r;
  for (int reg = from; reg <= to; ++reg)
    r.push_back("w" + Hex2(reg) + "=" + Hex4(RegisterWord(p, static_cast<uint8_t>(reg))));
  return r;
}

Requests TextWrites(const ParamSet& p) {
  return {"wA0:" + HexBytes(TextPayload(p.ManufacturerName)), "wA1:" + HexBytes(TextPayload(p.DeviceName)),
          "wA2:" + HexBytes(TextPayload(p.BarCode))};
}

Requests Times(const std::string& request, int count) { return Requests(static_cast<size_t>(count), request); }

Requests Cat(std::initializer_list<Requests> parts) {
  Requests all;
  for (const Requests& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> steps;
  for (int s = from; s <= to; ++s) steps.push_back(s);
  return steps;
}

std::vector<int> Cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A set whose every register value is distinct from the BMS's defaults.
ParamSet Sample() {
  ParamSet p = InitialParamSet(0, {2022, 8, 2});
  p.DeviceName = "BMS-16S";
  p.BarCode = "ABC0999";
  p.GPS_VOL = 2400;
  p.BalanceCurrent = 60;
  for (size_t i = 0; i < p.ProtectionCounts.size(); ++i) p.ProtectionCounts[i] = static_cast<int32_t>(i * 300 + 1);
  return p;
}

class ParamSequence : public ::testing::Test {
 protected:
  ParamSequence() : link(bms.Responder()) {
    settings.portPath = "/dev/ttyUSB0";
    settings.portIndex = 0;
    settings.baudRate = 9600;
    settings.parityIndex = 2;
    WriteCompleted = false;
  }

  ParamJobResult Read(uint8_t afe = 0) {
    return ReadParamsWorker(link, settings, afe, read, [this](int step) { steps.push_back(step); });
  }
  ParamJobResult Write(const ParamSet& p, uint8_t afe = 0) {
    return WriteParamsWorker(
        link, settings, afe, p, [this](int step) { steps.push_back(step); }, &report);
  }

  FakeBms bms;
  ScriptedLink link;
  SerialSettings settings;
  ParamSet read;
  std::vector<int> steps;
  ParamWriteReport report;
};

TEST_F(ParamSequence, ReadFetchesEveryRegisterInOrder) {
  const ParamSet sample = Sample();
  bms.Load(sample);
  ASSERT_EQ(Read(), ParamJobResult::kSuccess);
  EXPECT_EQ(bms.requests, Cat({{"r00", "w00=3A1D"}, Reads(0x10, 0x48), {"rA0", "rA1", "rA2", "rAA", "w01=0000"}}));
  ParamSet expected = sample;
  expected.FactoryFlag = 0;
  EXPECT_EQ(read, expected);
  EXPECT_EQ(steps, Range(1, 62));
  EXPECT_EQ(link.Events().front(), "open " + PortDevice(settings) + " 9600 0");
  EXPECT_EQ(link.Events()[1], "parity E");
  EXPECT_EQ(link.Events().back(), "close");
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(ParamSequence, WriteSendsEveryRegisterAndLeavesWithTheApplyCode) {
  const ParamSet sample = Sample();
  ASSERT_EQ(Write(sample), ParamJobResult::kSuccess);
  EXPECT_EQ(bms.requests, Cat({{"r00", "w00=3A1D"}, Writes(sample, 0x10, 0x48), TextWrites(sample), {"w01=2828"}}));
  EXPECT_EQ(steps, Cat({Range(1, 62), {50}}));
  EXPECT_TRUE(WriteCompleted);
  EXPECT_EQ(link.Events().back(), "close");

  // What was written reads back unchanged.
  steps.clear();
  bms.requests.clear();
  ASSERT_EQ(Read(), ParamJobResult::kSuccess);
  ParamSet expected = sample;
  expected.ProtectionCounts = {};  // never written
  EXPECT_EQ(read, expected);
}

TEST_F(ParamSequence, FactoryFlagEndsTheWriteWith2829) {
  ParamSet sample = Sample();
  sample.FactoryFlag = 1;
  ASSERT_EQ(Write(sample), ParamJobResult::kSuccess);
  EXPECT_EQ(bms.requests.back(), "w01=2829");
}

TEST_F(ParamSequence, WritePausesBetweenRegistersAndWaitsAfterTheExitCode) {
  const uint64_t start = link.clock().TickMs();
  ASSERT_EQ(Write(Sample()), ParamJobResult::kSuccess);
  const auto& writes = link.Writes();
  // Register 0x11 follows 0x10 after the write's own pause and the transaction's.
  EXPECT_GE(writes[3].atMs - writes[2].atMs, 20u);
  EXPECT_GE(link.clock().TickMs() - writes.back().atMs, 500u);
  // 63 transactions and 62 extra pauses of more than 10 ms, and the final 500 ms.
  EXPECT_GE(link.clock().TickMs() - start, 63u * 11 + 62u * 11 + 500);
}

TEST_F(ParamSequence, ChipMismatchStopsAfterRegister0) {
  bms.afeCode = 0;
  int reported = 99;
  EXPECT_EQ(ReadParamsWorker(
                link, settings, 3, read, [this](int step) { steps.push_back(step); }, &reported),
            ParamJobResult::kChipMismatch);
  EXPECT_EQ(bms.requests, (Requests{"r00", "w01=0000"}));
  EXPECT_EQ(steps, (std::vector<int>{1}));
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(ChipMismatchCause(kLangEnglish, reported, HintFor::kWindow),
            "the BMS reports AFE family 0 (AFE_TI_BQ76XX); choose AFE_TI_BQ76XX");

  bms.requests.clear();
  steps.clear();
  reported = 99;
  EXPECT_EQ(WriteParamsWorker(link, settings, 3, Sample(), {}, &report, &reported), ParamJobResult::kChipMismatch);
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(bms.requests, (Requests{"r00"}));
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(WriteCompleted);
}

TEST_F(ParamSequence, SilentRegister0CountsAsAfeType0) {
  bms.afeCode.reset();
  bms.Load(Sample());
  EXPECT_EQ(Read(0), ParamJobResult::kSuccess);
  EXPECT_EQ(Requests(bms.requests.begin(), bms.requests.begin() + 4), Cat({Times("r00", 3), {"w00=3A1D"}}));
  bms.requests.clear();
  EXPECT_EQ(Write(Sample(), 0), ParamJobResult::kSuccess);
  EXPECT_EQ(bms.requests.back(), "w01=2828");
}

TEST_F(ParamSequence, SilentRegister0IsAskedTwiceForOtherFamilies) {
  bms.afeCode.reset();
  int reported = 99;
  EXPECT_EQ(ReadParamsWorker(link, settings, 2, read, {}, &reported), ParamJobResult::kChipMismatch);
  EXPECT_EQ(reported, kAfeNotReported);
  EXPECT_EQ(bms.requests, Cat({Times("r00", 6), {"w01=0000"}}));
  bms.requests.clear();
  EXPECT_EQ(Write(Sample(), 2), ParamJobResult::kChipMismatch);
  EXPECT_EQ(bms.requests, Times("r00", 6));
}

TEST_F(ParamSequence, MatchingFamilyCodePasses) {
  bms.afeCode = 5;
  bms.Load(Sample());
  EXPECT_EQ(Read(5), ParamJobResult::kSuccess);
}

TEST_F(ParamSequence, BmsWithoutOptionalRegisters) {
  bms.Load(Sample());
  for (int reg = 0x40; reg <= 0x48; ++reg) bms.refused.insert(static_cast<uint8_t>(reg));
  ASSERT_EQ(Read(), ParamJobResult::kSuccess);
  EXPECT_EQ(bms.requests, Cat({{"r00", "w00=3A1D"},
                               Reads(0x10, 0x3F),
                               Times("r40", 3),
                               Times("r41", 3),
                               Times("r42", 3),
                               {"rA0", "rA1", "rA2", "rAA", "w01=0000"}}));
  for (const char* name : {"GPS_VOL", "GPS_TIME", "VoltageCap90", "VoltageCap70", "VoltageCap50", "VoltageCap30",
                           "VoltageCap10", "VoltageCap100", "BalanceCurrent"})
    EXPECT_EQ(FindParamField(name)->Number(read), 0) << name;
  EXPECT_EQ(read.DeviceName, "BMS-16S");
  EXPECT_EQ(steps, Range(1, 57));

  steps.clear();
  bms.requests.clear();
  const ParamSet sample = Sample();
  ASSERT_EQ(Write(sample), ParamJobResult::kSuccess);
  EXPECT_EQ(bms.requests, Cat({{"r00", "w00=3A1D"},
                               Writes(sample, 0x10, 0x3F),
                               Times(Writes(sample, 0x40, 0x40)[0], 3),
                               Times(Writes(sample, 0x41, 0x41)[0], 3),
                               Times(Writes(sample, 0x42, 0x42)[0], 3),
                               TextWrites(sample),
                               {"w01=2828"}}));
  EXPECT_EQ(steps, Cat({Range(1, 55), {50}}));
}

TEST_F(ParamSequence, Refused0x42SkipsTheRegistersAfterIt) {
  bms.Load(Sample());
  bms.refused = {0x42};
  ASSERT_EQ(Read(), ParamJobResult::kSuccess);
  EXPECT_EQ(bms.requests,
            Cat({{"r00", "w00=3A1D"}, Reads(0x10, 0x41), Times("r42", 3), {"rA0", "rA1", "rA2", "rAA", "w01=0000"}}));
  EXPECT_EQ(read.GPS_VOL, 2400);
  EXPECT_EQ(read.VoltageCap70, 0);
  EXPECT_EQ(read.BalanceCurrent, 0);

  bms.requests.clear();
  const ParamSet sample = Sample();
  ASSERT_EQ(Write(sample), ParamJobResult::kSuccess);
  EXPECT_EQ(bms.requests, Cat({{"r00", "w00=3A1D"},
                               Writes(sample, 0x10, 0x41),
                               Times(Writes(sample, 0x42, 0x42)[0], 3),
                               TextWrites(sample),
                               {"w01=2828"}}));
}

TEST_F(ParamSequence, RefusedCountersFailTheWholeRead) {
  bms.Load(Sample());
  bms.refused = {0xAA};
  EXPECT_EQ(Read(), ParamJobResult::kFailed);
  EXPECT_EQ(Requests(bms.requests.end() - 4, bms.requests.end()), Cat({Times("rAA", 3), {"w01=0000"}}));
  EXPECT_EQ(read.DeviceName, "BMS-16S");  // what was read before the failure stays
  EXPECT_EQ(steps.back(), 61);
}

TEST_F(ParamSequence, ReadFailingAtAMandatoryRegisterLeavesZerosAfterIt) {
  bms.Load(Sample());
  bms.refused = {0x20};
  EXPECT_EQ(Read(), ParamJobResult::kFailed);
  EXPECT_EQ(bms.requests, Cat({{"r00", "w00=3A1D"}, Reads(0x10, 0x1F), Times("r20", 3), {"w01=0000"}}));
  EXPECT_EQ(read.DesignCapacity, 1000);
  EXPECT_EQ(read.PackOverVoltage, 0);
  EXPECT_EQ(steps.back(), 18);
}

TEST_F(ParamSequence, WriteFailingAt0x20SendsNoExitCode) {
  bms.refused = {0x20};
  const ParamSet sample = Sample();
  EXPECT_EQ(Write(sample), ParamJobResult::kFailed);
  EXPECT_EQ(bms.requests,
            Cat({{"r00", "w00=3A1D"}, Writes(sample, 0x10, 0x1F), Times(Writes(sample, 0x20, 0x20)[0], 3)}));
  EXPECT_FALSE(WriteCompleted);
  EXPECT_EQ(link.Events().back(), "close");
}

TEST_F(ParamSequence, WriteFailingAtATextOrTheExitCode) {
  const ParamSet sample = Sample();
  bms.refused = {0xA1};
  EXPECT_EQ(Write(sample), ParamJobResult::kFailed);
  EXPECT_EQ(bms.requests.back(), TextWrites(sample)[1]);

  bms.requests.clear();
  bms.refused = {0x01};
  EXPECT_EQ(Write(sample), ParamJobResult::kFailed);
  EXPECT_EQ(bms.requests.back(), "w01=2828");
  EXPECT_FALSE(WriteCompleted);
}

TEST_F(ParamSequence, AFailedWriteSaysHowFarItGot) {
  struct Case {
    std::set<uint8_t> refused;
    std::string english;
  };
  const Case cases[] = {
      {{0x20},
       "16 registers written, register 0x20 failed; the exit code was not sent, so the BMS "
       "may still be in factory mode"},
      {{0xA1},
       "58 registers written, register 0xA1 failed; the exit code was not sent, so the BMS "
       "may still be in factory mode"},
      // The exit code went out three times unanswered: never "not sent".
      {{0x01}, "60 registers written; the exit code was sent but the BMS did not confirm it"},
      {{0x00},
       "the BMS refused factory mode; no register was written; the exit code was not sent, "
       "so the BMS may still be in factory mode"},
  };
  for (const Case& c : cases) {
    bms.refused = c.refused;
    EXPECT_EQ(Write(Sample()), ParamJobResult::kFailed);
    EXPECT_EQ(DescribeWriteReport(report, kLangEnglish), c.english);
  }
  bms.refused = {};
  ASSERT_EQ(Write(Sample()), ParamJobResult::kSuccess);
  EXPECT_EQ(report.registersWritten, 60);
  EXPECT_EQ(DescribeWriteReport(report, kLangSimplified), "60 个寄存器已写入；退出码已发送并确认");
}

TEST_F(ParamSequence, RefusedFactoryModeEntry) {
  bms.refused = {0x00};
  bms.afeCode = 0;
  // Reads of 0x00 are refused too, which counts as AfeType 0.
  EXPECT_EQ(Read(), ParamJobResult::kFailed);
  EXPECT_EQ(bms.requests, Cat({Times("r00", 3), Times("w00=3A1D", 3), {"w01=0000"}}));
  bms.requests.clear();
  EXPECT_EQ(Write(Sample()), ParamJobResult::kFailed);
  EXPECT_EQ(bms.requests, Cat({Times("r00", 3), Times("w00=3A1D", 3)}));
}

TEST_F(ParamSequence, PortThatCannotBeOpened) {
  link.failOpen = true;
  read.DeviceName = "kept";
  EXPECT_EQ(Read(), ParamJobResult::kPortFailed);
  EXPECT_EQ(Write(Sample()), ParamJobResult::kPortFailed);
  EXPECT_TRUE(link.Writes().empty());
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(read.DeviceName, "kept");
}

// The sequences against the virtual BMS, in virtual time.
SerialSettings SimSettings() {
  SerialSettings settings;
  settings.portIndex = 0;
  settings.portPath = "/dev/virtual";
  return settings;
}

TEST(ParamSequenceOnVirtualBms, WrittenValuesReadBack) {
  SimLink link;
  ParamSet first;
  ASSERT_EQ(ReadParamsWorker(link, SimSettings(), 0, first, {}), ParamJobResult::kSuccess);
  ParamSet changed = first;
  changed.CellOverVoltage = 4200;
  changed.HardTime = 0x70;
  changed.DeviceName = "PACK-7";
  changed.BarCode = std::string(40, 'B');
  ASSERT_EQ(WriteParamsWorker(link, SimSettings(), 0, changed, {}), ParamJobResult::kSuccess);
  ParamSet back;
  ASSERT_EQ(ReadParamsWorker(link, SimSettings(), 0, back, {}), ParamJobResult::kSuccess);
  changed.BarCode.resize(31);
  changed.ProtectionCounts = back.ProtectionCounts;
  EXPECT_EQ(back, changed);
}

TEST(ParamSequenceOnVirtualBms, BmsLackingTheOptionalRegisters) {
  SimOptions options;
  for (int reg = 0x40; reg <= 0x48; ++reg) options.lacking.set(static_cast<size_t>(reg));
  SimLink link(options);
  ParamSet read;
  std::vector<int> steps;
  ASSERT_EQ(ReadParamsWorker(link, SimSettings(), 0, read, [&](int s) { steps.push_back(s); }),
            ParamJobResult::kSuccess);
  EXPECT_EQ(read.GPS_VOL, 0);
  EXPECT_EQ(read.VoltageCap100, 0);
  EXPECT_EQ(steps.back(), 57);
  read.DeviceName = "PACK";
  EXPECT_EQ(WriteParamsWorker(link, SimSettings(), 0, read, {}), ParamJobResult::kSuccess);
}

// The starters on a real worker thread, each with a scripted line of its own.
class ParamWorkerThread : public ::testing::Test {
 protected:
  void SetUp() override {
    JoinCurrentWorker();
    ReleasePort();
    bms.Load(Sample());
    job.settings.portPath = "/dev/ttyUSB0";
    job.settings.portIndex = 0;
    job.makePort = [this] { return std::make_unique<ScriptedLink>(bms.Responder()); };
  }
  void TearDown() override {
    JoinCurrentWorker();
    ReleasePort();
  }
  FakeBms bms;
  ParamJob job;
};

TEST_F(ParamWorkerThread, ReadHoldsThePortUntilItHasFinished) {
  // The worker waits at the gate, so that it is surely running meanwhile.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto makePort = job.makePort;
  job.makePort = [opened, makePort] {
    opened.wait();
    return makePort();
  };
  std::promise<std::pair<ParamJobResult, ParamSet>> finished;
  std::atomic<bool> freeWhenDone{false};
  ASSERT_TRUE(StartReadParamsWorker(job, [&](ParamJobResult result, const ParamSet& p, const ParamFailure&) {
    freeWhenDone = IsPortFree();
    finished.set_value({result, p});
  }));
  EXPECT_FALSE(IsPortFree());
  EXPECT_TRUE(CurrentWorkerRunning());
  EXPECT_FALSE(StartReadParamsWorker(job, {}));  // a second one is refused meanwhile
  gate.set_value();
  auto [result, params] = finished.get_future().get();
  EXPECT_EQ(result, ParamJobResult::kSuccess);
  EXPECT_EQ(params.DeviceName, "BMS-16S");
  EXPECT_TRUE(freeWhenDone);
}

TEST_F(ParamWorkerThread, WriteReportsThroughItsCallback) {
  std::promise<ParamJobResult> finished;
  std::vector<int> steps;
  job.progress = [&steps](int step) { steps.push_back(step); };
  ASSERT_TRUE(StartWriteParamsWorker(
      job, Sample(), [&](ParamJobResult r, const ParamWriteReport&, const ParamFailure&) { finished.set_value(r); }));
  EXPECT_EQ(finished.get_future().get(), ParamJobResult::kSuccess);
  JoinCurrentWorker();
  EXPECT_EQ(steps.back(), kParamProgressMax);
  EXPECT_TRUE(IsPortFree());
  EXPECT_EQ(bms.words[0x10], 1000);
}

// The callback carries the failure that ended the job, not the outcome of
// the last exchange: a read leaves factory mode after a refusal, and the BMS
// answers that.
TEST_F(ParamWorkerThread, FailureNamesTheCauseThatEndedTheJob) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    ParamJobResult result;
    LineFault fault;
    ReplyOutcome outcome;
  } cases[] = {
      {"refused register", [this] { bms.refused = {0x20}; }, ParamJobResult::kFailed, LineFault::kNone,
       ReplyOutcome::kRefused},
      {"device that does not exist",
       [this] {
         job.settings.portPath = "/nonexistent/ttyUSB9";
         job.settings.portIndex = 254;  // COM255 on Windows
         job.makePort = [] { return std::make_unique<SerialPort>(); };
       },
       ParamJobResult::kPortFailed, LineFault::kNoSuchDevice, ReplyOutcome::kAnswered},
      {"success", [] {}, ParamJobResult::kSuccess, LineFault::kNone, ReplyOutcome::kAnswered},
  };
  const ParamJob plain = job;
  for (const Case& c : cases) {
    job = plain;
    bms.refused.clear();
    c.arrange();
    std::promise<std::pair<ParamJobResult, LinkProblem>> finished;
    ASSERT_TRUE(StartReadParamsWorker(job, [&](ParamJobResult r, const ParamSet&, const ParamFailure& failure) {
      finished.set_value({r, failure.problem});
    })) << c.what;
    const auto [result, problem] = finished.get_future().get();
    JoinCurrentWorker();
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(problem.line.fault, c.fault) << c.what;
    EXPECT_EQ(problem.outcome, c.outcome) << c.what;
  }
}

TEST_F(ParamWorkerThread, NothingStartsWhileAnotherFeatureHoldsThePort) {
  ClaimPort();
  EXPECT_FALSE(StartReadParamsWorker(job, {}));
  EXPECT_FALSE(StartWriteParamsWorker(job, Sample(), {}));
  EXPECT_FALSE(CurrentWorkerRunning());
}

}  // namespace
