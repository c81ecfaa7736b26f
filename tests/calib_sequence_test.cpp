// The calibration run and the resistance block against a scripted BMS on a
// virtual clock: what goes on the line, in which order, and how it ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/lang.h"
#include "base/port_claim.h"
#include "calib/calib_entries.h"
#include "calib/calibration.h"
#include "calib/resistance.h"
#include "link/bms_frame.h"
#include "tests/support/scripted_link.h"
#include "tests/support/sim_link.h"

namespace {

// A BMS that acknowledges writes, answers the probe and the resistance
// block, and refuses or ignores the registers it is told to.
struct FakeBms {
  std::set<uint8_t> refusedWrites;  // answered with status 0x80
  std::set<uint8_t> silentWrites;   // never answered
  std::set<uint8_t> silentReads;
  std::vector<uint8_t> resistanceData = std::vector<uint8_t>(60, 0);

  ScriptedLink::Responder Responder() const {
    return [this](const std::vector<uint8_t>& request) -> std::vector<Arrival> {
      if (request.size() < 7) return {};
      const uint8_t command = request[1], reg = request[2];
      if (command == kCmdWrite) {
        if (silentWrites.count(reg)) return {};
        return {{5, BuildReply(reg, refusedWrites.count(reg) ? kStatusRefused : 0, {})}};
      }
      if (silentReads.count(reg)) return {};
      if (reg == 0xF6) return {{5, BuildReply(reg, 0, resistanceData)}};
      const uint8_t word[2] = {0x00, 0x02};
      return {{5, BuildReply(reg, 0, word)}};
    };
  }
};

SerialSettings Settings() {
  SerialSettings s;
  s.portIndex = 0;
  s.portPath = "/dev/ttyCAL";
  s.baudRate = 9600;
  s.parityIndex = 2;
  s.stopBits = 2;  // a calibration opens with one stop bit all the same
  return s;
}

// The line traffic in short form, one entry per request frame sent:
// "W B4=0CE4" for a WriteWord, "R 2E" for a read.
std::string Traffic(const ScriptedLink& link) {
  std::string text;
  for (const auto& w : link.Writes()) {
    const auto& f = w.bytes;
    char item[16];
    if (f[1] == kCmdWrite && f[3] == 2) std::snprintf(item, sizeof item, "W %02X=%02X%02X", f[2], f[4], f[5]);
    else if (f[1] == kCmdWrite) std::snprintf(item, sizeof item, "B %02X", f[2]);
    else std::snprintf(item, sizeof item, "R %02X", f[2]);
    text += text.empty() ? item : std::string(" ") + item;
  }
  return text;
}

std::string Repeat(const std::string& item, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += (i ? " " : "") + item;
  return text;
}

CalibRequest Cells(std::initializer_list<std::pair<int, uint32_t>> cells) {
  CalibRequest r;
  for (auto [k, mv] : cells) r.cellMv[k - 1] = mv;
  return r;
}

CalibRequest Current(CalibCommand command, uint32_t chargeMa = 0, uint32_t dischargeMa = 0) {
  CalibRequest r;
  r.command = command;
  r.chargeMa = chargeMa;
  r.dischargeMa = dischargeMa;
  return r;
}

CalibRequest WithSensors(CalibRequest r, std::initializer_list<std::pair<int, const char*>> entries) {
  for (auto [i, text] : entries) r.ntcTenths[i - 1] = ParseTemperatureEntry(text);
  return r;
}

const std::string kEnter = "W 00=3A1D";
const std::string kProbe = "R 2E";
const std::string kApply = "W 01=2828";

struct RunCase {
  const char* name;
  CalibRequest request;
  std::set<uint8_t> refusedWrites;
  std::string traffic;
  int code;
  int writes;
  const char* english;
};

class CalibrationRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CalibrationRun, SendsTheSequenceAndWordsTheResult) {
  const RunCase& c = GetParam();
  FakeBms bms;
  bms.refusedWrites = c.refusedWrites;
  ScriptedLink link(bms.Responder());

  const CalibResult result = RunCalibration(link, Settings(), c.request);

  EXPECT_EQ(Traffic(link), c.traffic);
  EXPECT_EQ(result.stage, CalibResult::Stage::kCompleted);
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(result.writes, c.writes);
  EXPECT_STREQ(CalibResultMessage(result, kLangEnglish).text, c.english);
  EXPECT_EQ(CalibSucceeded(result), std::string(c.english) == "Calibration successful!");
  EXPECT_EQ(link.Events().back(), "close");
  EXPECT_TRUE(IsPortFree());
}

const std::string kRefused3 = "W B2=0CE4 W B2=0CE4 W B2=0CE4";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationRun,
    ::testing::Values(
        RunCase{"Cell5Only", Cells({{5, 3300}}), {}, kEnter + " " + kProbe + " W B4=0CE4 " + kApply, 0, 1,
                "Calibration successful!"},
        RunCase{"EmptyEntries", CalibRequest{}, {}, kEnter + " " + kProbe + " " + kApply, 0, 0,
                "All values are 0, calibration is invalid!"},
        RunCase{"TemperatureEntries", WithSensors(CalibRequest{}, {{1, "-0.5"}, {2, "0"}, {3, ""}, {8, "25.75"}}),
                {}, kEnter + " " + kProbe + " W D0=0AA6 W D1=0AAB W D7=0BAC " + kApply, 0, 3,
                "Calibration successful!"},
        RunCase{"Cells3And7FailLastDecides",
                Cells({{1, 3300}, {3, 3300}, {7, 3300}, {32, 3300}}), {0xB2, 0xB6},
                kEnter + " " + kProbe + " W B0=0CE4 " + kRefused3 + " " + Repeat("W B6=0CE4", 3) +
                    " W CF=0CE4 " + kApply,
                7, 4, "Calibration voltage failure!"},
        RunCase{"TemperatureFailsAfterCell", WithSensors(Cells({{3, 3300}}), {{1, "30"}}), {0xB2, 0xD0},
                kEnter + " " + kProbe + " " + kRefused3 + " " + Repeat("W D0=0BD7", 3) + " " + kApply, 40, 2,
                "Calibration temperature failed!"},
        RunCase{"ExitFails", Cells({{5, 3300}}), {0x01},
                kEnter + " " + kProbe + " W B4=0CE4 " + Repeat(kApply, 3), 255, 1, "Unkown error occured!"},
        RunCase{"IdleCurrent", Current(CalibCommand::kIdleCurrent), {},
                kEnter + " " + kProbe + " W AD=0000 " + kApply, 0, 1, "Calibration successful!"},
        RunCase{"IdleCurrentFails", Current(CalibCommand::kIdleCurrent), {0xAD},
                kEnter + " " + kProbe + " " + Repeat("W AD=0000", 3) + " " + kApply, 41, 1,
                "Calibration idle current failed"},
        RunCase{"ChargeCurrentInTensOfMa", Current(CalibCommand::kChargeCurrent, 12345), {},
                kEnter + " " + kProbe + " W AE=04D2 " + kApply, 0, 1, "Calibration successful!"},
        RunCase{"ChargeCurrentFails", Current(CalibCommand::kChargeCurrent, 100), {0xAE},
                kEnter + " " + kProbe + " " + Repeat("W AE=000A", 3) + " " + kApply, 42, 1,
                "Calibration charging current failed"},
        RunCase{"DischargeBelow10MaSendsZero", Current(CalibCommand::kDischargeCurrent, 0, 5), {},
                kEnter + " " + kProbe + " W AF=0000 " + kApply, 0, 1, "Calibration successful!"},
        RunCase{"DischargeCurrentFails", Current(CalibCommand::kDischargeCurrent, 0, 2000), {0xAF},
                kEnter + " " + kProbe + " " + Repeat("W AF=00C8", 3) + " " + kApply, 43, 1,
                "Calibration discharging current failed"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(CalibrationRunDetail, Cell5ExactFramesLineSetupAndSleeps) {
  FakeBms bms;
  ScriptedLink link(bms.Responder());
  RunCalibration(link, Settings(), Cells({{5, 3300}}));

  const auto& events = link.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "open " + PortDevice(Settings()) + " 9600 0");
  EXPECT_EQ(events[1], "parity E");
  const auto& writes = link.Writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(HexBytes(writes[0].bytes), "DD 5A 00 02 3A 1D FF A7 77");
  EXPECT_EQ(HexBytes(writes[2].bytes), "DD 5A B4 02 0C E4 FE 5A 77");
  EXPECT_EQ(HexBytes(writes[3].bytes), "DD 5A 01 02 28 28 FF AD 77");
  // Entry reply after 5 ms, then the 50 ms settle and the 10 ms pause.
  EXPECT_GE(writes[1].atMs - writes[0].atMs, 5u + 50u + 10u);
  EXPECT_LT(writes[1].atMs - writes[0].atMs, 5u + 50u + 40u);
  // The 1000 ms settle after the exit comes before the line is closed.
  EXPECT_GE(link.clock().TickMs() - writes[3].atMs, 1000u);
  EXPECT_EQ(events.back(), "close");
}

TEST(CalibrationRunDetail, ResultTextsInChinese) {
  CalibResult temperature{CalibResult::Stage::kCompleted, kCalibTemperatureFailed, 1};
  EXPECT_STREQ(CalibResultMessage(temperature, kLangSimplified).text, "校准温度失败!");
  EXPECT_STREQ(CalibResultMessage(temperature, kLangTraditional).text, "校準溫度失敗!");
  CalibResult ok{CalibResult::Stage::kCompleted, kCalibOk, 3};
  EXPECT_STREQ(CalibResultMessage(ok, kLangSimplified).text, "校准成功!");
  EXPECT_STREQ(CalibResultMessage(ok, kLangSimplified).caption, "Prompt");
  EXPECT_FALSE(CalibResultMessage(ok, kLangSimplified).isError);
}

// Factory mode entry unanswered: nothing else is sent, and the technician
// hears of it.
TEST(CalibrationRunFaults, EntryFailureEndsWithCommunicationMessage) {
  FakeBms bms;
  bms.silentWrites = {0x00};
  ScriptedLink link(bms.Responder());
  const CalibResult result = RunCalibration(link, Settings(), Cells({{5, 3300}}));

  EXPECT_EQ(Traffic(link), Repeat(kEnter, 3));
  EXPECT_EQ(result.stage, CalibResult::Stage::kNoContact);
  EXPECT_FALSE(CalibSucceeded(result));
  const CalibMessage message = CalibResultMessage(result, kLangEnglish);
  EXPECT_STREQ(message.text, "Communication with the BMS failed. Please try again!");
  EXPECT_TRUE(message.isError);
  EXPECT_STREQ(CalibResultMessage(result, kLangSimplified).text, "与BMS通讯失败，请重试!");
  EXPECT_EQ(link.Events().back(), "close");
  EXPECT_TRUE(IsPortFree());
}

// Probe unanswered: no calibration value is written, factory mode is left
// without re-initialising, and the message is the communication failure
// rather than "all values are 0".
TEST(CalibrationRunFaults, ProbeFailureLeavesFactoryModeAndSaysSo) {
  FakeBms bms;
  bms.silentReads = {0x2E};
  ScriptedLink link(bms.Responder());
  const CalibResult result = RunCalibration(link, Settings(), Cells({{5, 3300}}));

  EXPECT_EQ(Traffic(link), kEnter + " " + Repeat(kProbe, 3) + " W 01=0000");
  EXPECT_EQ(result.stage, CalibResult::Stage::kNoContact);
  EXPECT_STREQ(CalibResultMessage(result, kLangEnglish).text, "Communication with the BMS failed. Please try again!");
  EXPECT_EQ(link.Events().back(), "close");
  EXPECT_TRUE(IsPortFree());
}

TEST(CalibrationRunFaults, OpenFailureSendsNothingAndReleasesThePort) {
  ScriptedLink link;
  link.failOpen = true;
  const CalibResult result = RunCalibration(link, Settings(), Cells({{5, 3300}}));

  EXPECT_EQ(result.stage, CalibResult::Stage::kOpenFailed);
  EXPECT_TRUE(link.Writes().empty());
  EXPECT_TRUE(IsPortFree());
  EXPECT_STREQ(CalibResultMessage(result, kLangEnglish).text, "Failed to open serial port. Please try again!");
}

// --- The resistance block -------------------------------------------------

std::vector<uint8_t> ResistanceBytes(std::initializer_list<std::pair<int, uint16_t>> cells, size_t count = 30) {
  std::vector<uint8_t> data(2 * count, 0);
  for (auto [k, v] : cells) {
    data[2 * (k - 1)] = static_cast<uint8_t>(v >> 8);
    data[2 * (k - 1) + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return data;
}

TEST(Resistance, ReadTakesSignedCellsAndKeepsCells31And32) {
  FakeBms bms;
  bms.resistanceData = ResistanceBytes({{1, 0x0102}, {4, 0xFF38}, {30, 0xFFFF}});
  ScriptedLink link(bms.Responder());
  ResistanceTable cells;
  cells.fill(77);
  int received = 0;

  const ResistanceOutcome outcome = ReadResistances(link, Settings(), cells, &received);

  EXPECT_EQ(outcome, ResistanceOutcome::kDone);
  EXPECT_EQ(received, 30);
  EXPECT_EQ(cells[0], 258);
  EXPECT_EQ(cells[3], -200);
  EXPECT_EQ(cells[29], -1);
  EXPECT_EQ(cells[30], 77);
  EXPECT_EQ(cells[31], 77);
  EXPECT_EQ(HexBytes(link.Writes().at(0).bytes), "DD A5 F6 00 FF 0A 77");
  EXPECT_STREQ(ReadResistancesMessage(outcome, kLangEnglish).text, "Internal resistances read");
  EXPECT_EQ(link.Events().back(), "close");
  EXPECT_TRUE(IsPortFree());
}

TEST(Resistance, ShortReplyFillsOnlyTheCellsItCarries) {
  FakeBms bms;
  // Five whole cells and one odd byte.
  bms.resistanceData = ResistanceBytes({{4, 0xFF38}, {5, 12}}, 5);
  bms.resistanceData.push_back(0x11);
  ScriptedLink link(bms.Responder());
  ResistanceTable cells;
  cells.fill(9);
  int received = 0;

  EXPECT_EQ(ReadResistances(link, Settings(), cells, &received), ResistanceOutcome::kDone);
  EXPECT_EQ(received, 5);
  EXPECT_EQ(cells[3], -200);
  EXPECT_EQ(cells[4], 12);
  for (int k = 6; k <= 32; ++k) EXPECT_EQ(cells[k - 1], 9) << "cell " << k;
}

TEST(Resistance, FailedReadChangesNothing) {
  FakeBms bms;
  bms.silentReads = {0xF6};
  ScriptedLink link(bms.Responder());
  ResistanceTable cells;
  cells.fill(9);

  const ResistanceOutcome outcome = ReadResistances(link, Settings(), cells);
  EXPECT_EQ(outcome, ResistanceOutcome::kFailed);
  for (int32_t v : cells) EXPECT_EQ(v, 9);
  EXPECT_STREQ(ReadResistancesMessage(outcome, kLangSimplified).text, "读取内阻失败，请重试");
  EXPECT_TRUE(IsPortFree());
}

TEST(Resistance, WriteSendsSixtyBytesForCells1To30) {
  FakeBms bms;
  ScriptedLink link(bms.Responder());
  ResistanceTable cells{};
  cells[0] = -200;
  cells[29] = 0x0102;
  cells[30] = 999;  // cells 31 and 32 stay on the page
  cells[31] = -5;

  const ResistanceOutcome outcome = WriteResistances(link, Settings(), cells);

  EXPECT_EQ(outcome, ResistanceOutcome::kDone);
  ASSERT_EQ(link.Writes().size(), 1u);
  EXPECT_EQ(HexBytes(link.Writes()[0].bytes), "DD 5A F6 3C FF 38 " + Repeat("00", 56) + " 01 02 FD 94 77");
  EXPECT_STREQ(WriteResistancesMessage(outcome, kLangTraditional).text, "寫入內阻成功");
  EXPECT_EQ(link.Events().front(), "open " + PortDevice(Settings()) + " 9600 0");
  EXPECT_TRUE(IsPortFree());
}

TEST(Resistance, RefusedWriteSaysSo) {
  FakeBms bms;
  bms.refusedWrites = {0xF6};
  ScriptedLink link(bms.Responder());
  const ResistanceOutcome outcome = WriteResistances(link, Settings(), ResistanceTable{});
  EXPECT_EQ(outcome, ResistanceOutcome::kFailed);
  EXPECT_STREQ(WriteResistancesMessage(outcome, kLangEnglish).text,
               "Writing the internal resistances failed. Please try again!");
}

}  // namespace

// --- Against the virtual BMS, in virtual time --------------------------------

namespace {

SimFault Fault(SimFault::Kind kind, uint8_t reg, uint8_t directions) {
  SimFault fault;
  fault.kind = kind;
  fault.registers.set(reg);
  fault.directions = directions;
  return fault;
}

TEST(CalibrationOnVirtualBms, CalibratedCellAndSensorTakeEffect) {
  SimLink link;
  CalibRequest request = WithSensors(Cells({{2, 3350}}), {{1, "30"}});
  const CalibResult result = RunCalibration(link, Settings(), request);

  EXPECT_TRUE(CalibSucceeded(result));
  EXPECT_FALSE(link.bms().InFactoryMode());
  EXPECT_EQ(link.bms().LastExitCode(), 0x2828);
  const LiveValues live = link.bms().Live(link.clock().TickMs());
  EXPECT_EQ(live.cellMv[1], 3350);
  EXPECT_EQ(live.ntcTemp[0], 3031);
}

// A probe that goes unanswered must not leave the BMS in factory mode, and
// must not apply anything.
TEST(CalibrationOnVirtualBms, SilentProbeLeavesFactoryModeWithoutApplying) {
  SimOptions options;
  options.faults.push_back(Fault(SimFault::kSilent, 0x2E, kSimRead));
  SimLink link(options);
  const CalibResult result = RunCalibration(link, Settings(), Cells({{2, 3350}}));

  EXPECT_EQ(result.stage, CalibResult::Stage::kNoContact);
  EXPECT_FALSE(link.bms().InFactoryMode());
  EXPECT_EQ(link.bms().LastExitCode(), 0x0000);
  EXPECT_EQ(link.bms().Registers().words[0xB1], 0);
}

}  // namespace
