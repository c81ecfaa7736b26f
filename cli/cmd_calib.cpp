// bmsctl calib cells | idle | charge MA | discharge MA: one calibration run
// in the BMS's factory mode.
#include <cstdio>
#include <optional>
#include <string>

#include "base/port_claim.h"
#include "calib/calib_entries.h"
#include "calib/calib_guard.h"
#include "calib/calibration.h"
#include "cli/args.h"
#include "cli/command.h"
#include "link/transactions.h"
#include "pack/pack_status.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl calib cells [--cell K=MV]... [--ntc I=DEGREES]...\n"
    "       bmsctl calib idle [--force]\n"
    "       bmsctl calib charge MA [--force]\n"
    "       bmsctl calib discharge MA [--force]\n"
    "\n"
    "Writes calibration values in the BMS's factory mode; the BMS then\n"
    "re-initialises with them.\n"
    "\n"
    "  cells        --cell K=MV: the true voltage of cell K (1..32) in mV;\n"
    "               --ntc I=DEGREES: the true temperature of sensor I (1..8) in\n"
    "               degrees Celsius, one decimal (e.g. --ntc 1=-0.5).\n"
    "               At least one is needed; each may be given many times; cells\n"
    "               and sensors not named are left alone.  The pack's cell and\n"
    "               sensor counts are read first (register 0x03): a cell or\n"
    "               sensor the pack does not have is refused.\n"
    "  idle         calibrates the zero current; no current must flow.\n"
    "  charge MA    calibrates with a charge current of MA mA (at least 100);\n"
    "               refused while the pack discharges.\n"
    "  discharge MA calibrates with a discharge current of MA mA (not 0);\n"
    "               refused while more than 100 mA flows into the pack.\n"
    "\n"
    "Before a current calibration the live current is read once (register 0x03).\n"
    "The run is refused when it does not suit the calibration: idle with more\n"
    "than 100 mA flowing either way, charge or discharge with no more than\n"
    "100 mA flowing in that direction, or no live current read at all.\n"
    "--force calibrates anyway, with a warning.\n"
    "\n"
    "Exit status: 0 \"Calibration successful!\", 1 any other result or a refusal\n"
    "because the current flows the wrong way, 2 bad usage, a zero-current value,\n"
    "a live current that does not suit the calibration (without --force) or a\n"
    "cell or sensor the pack does not have.\n";

// "K=VALUE" with K in 1..max; returns K and sets `value`.
std::optional<int> SplitIndexed(const std::string& text, int max, std::string& value) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  auto index = ParseNumber(text.substr(0, eq), static_cast<unsigned long>(max));
  if (!index || *index < 1) return std::nullopt;
  value = text.substr(eq + 1);
  return static_cast<int>(*index);
}

// A decimal number such as 25, -0.5 or 30.25.
bool IsDecimal(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  size_t digits = 0, dots = 0;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') ++digits;
    else if (text[i] == '.' && ++dots == 1) continue;
    else return false;
  }
  return digits > 0 && digits <= 8;
}

// Fills the cell and sensor entries from --cell and --ntc; returns a usage
// problem, or the empty string.
std::string ReadCellEntries(const CliContext& ctx, const ArgReader& args, CalibRequest& request) {
  for (const std::string& item : args.Values("--cell")) {
    std::string text;
    auto k = SplitIndexed(item, kCalibCells, text);
    auto mv = k ? ParseNumber(text, kCellEntryRange.max) : std::nullopt;
    if (!k || !mv)
      return ctx.T("--cell 需要 K=MV（K 为 1 到 32，MV 为 0 到 65535），不能是 '",
                   "--cell 需要 K=MV（K 為 1 到 32，MV 為 0 到 65535），不能是 '",
                   "--cell takes K=MV with K from 1 to 32 and MV from 0 to 65535, not '") +
             item + "'";
    request.cellMv[*k - 1] = static_cast<uint32_t>(*mv);
  }
  for (const std::string& item : args.Values("--ntc")) {
    std::string text;
    auto i = SplitIndexed(item, kCalibSensors, text);
    if (!i || !IsDecimal(text))
      return ctx.T("--ntc 需要 I=DEGREES（I 为 1 到 8，DEGREES 为摄氏度数），不能是 '",
                   "--ntc 需要 I=DEGREES（I 為 1 到 8，DEGREES 為攝氏度數），不能是 '",
                   "--ntc takes I=DEGREES with I from 1 to 8 and a number of degrees Celsius, not '") +
             item + "'";
    auto tenths = ParseTemperatureEntry(text);
    if (!TemperatureFitsRegister(*tenths))
      return "--ntc " + item +
             ctx.T(": 温度超出 BMS 可保存的范围", ": 溫度超出 BMS 可儲存的範圍",
                   ": the temperature lies outside what the BMS can hold");
    request.ntcTenths[*i - 1] = tenths;
  }
  if (args.Values("--cell").empty() && args.Values("--ntc").empty())
    return ctx.T("'calib cells' 至少需要一个 --cell K=MV 或 --ntc I=DEGREES",
                 "'calib cells' 至少需要一個 --cell K=MV 或 --ntc I=DEGREES",
                 "'calib cells' needs at least one --cell K=MV or --ntc I=DEGREES");
  return "";
}

// One read of register 0x03 (counts, current, temperatures); nullopt when
// the port or the BMS failed.
std::optional<PackStatus> ReadBasicInfo(CliContext& ctx) {
  std::unique_ptr<SerialLine> line = ctx.makePort();
  const PortClaim claim = PortClaim::TryTake();
  std::optional<PackStatus> info;
  if (OpenCalibLine(*line, ctx.settings)) {
    BlockBuffer block{};
    PackStatus status;
    if (ReadBlock(*line, 0x03, block) && DecodeBasicInfo(status, std::span<const uint8_t>(block).subspan(1, block[0])))
      info = status;
  }
  CloseCalibLine(*line);
  return info;
}

// Refuses a cell or sensor the pack does not have, by its counts read
// first; returns the exit status.
int CheckAgainstPack(CliContext& ctx, const CalibRequest& request) {
  const std::optional<PackStatus> pack = ReadBasicInfo(ctx);
  if (!pack) {
    return Failure(ctx, ctx.T("无法读取电池包的电芯数和温度数（寄存器0x03），未做校准",
                              "無法讀取電池包的電芯數和溫度數（寄存器0x03），未做校準",
                              "could not read the pack's cell and sensor counts (register 0x03); nothing was "
                              "calibrated"));
  }
  for (int k = kCalibCells; k > pack->cellCount; --k) {
    if (request.cellMv[k - 1] == 0) continue;
    char text[160];
    std::snprintf(text, sizeof text,
                  ctx.T("电池包只有%d节电芯，没有第%d节；未做校准", "電池包只有%d節電芯，沒有第%d節；未做校準",
                        "the pack has %d cells, so there is no cell %d; nothing was calibrated"),
                  pack->cellCount, k);
    return UsageError(ctx, text);
  }
  for (int i = kCalibSensors; i > pack->ntcCount; --i) {
    if (!request.ntcTenths[i - 1]) continue;
    char text[160];
    std::snprintf(
        text, sizeof text,
        ctx.T("电池包只有%d个温度传感器，没有第%d个；未做校准", "電池包只有%d個溫度感測器，沒有第%d個；未做校準",
              "the pack has %d temperature sensors, so there is no sensor %d; nothing was calibrated"),
        pack->ntcCount, i);
    return UsageError(ctx, text);
  }
  return kExitOk;
}

// Prints a refusal and returns its exit status.
int Refuse(CliContext& ctx, CurrentRefusal refusal) {
  Failure(ctx, RefusalMessage(refusal, ctx.lang).text);
  return refusal == CurrentRefusal::kZeroCurrent ? kExitUsage : kExitFailure;
}

uint32_t CalibValueMa(const CalibRequest& request) {
  return request.command == CalibCommand::kChargeCurrent ? request.chargeMa : request.dischargeMa;
}

// The checks of a current calibration: the value first, then the live
// current, read once.  A current that does not suit the calibration, or no
// reading at all, refuses the run unless --force.
int CheckCurrent(CliContext& ctx, const CalibRequest& request, bool force) {
  const uint32_t valueMa = CalibValueMa(request);
  if (request.command != CalibCommand::kIdleCurrent) {
    const CurrentRefusal refusal = CheckCurrentCalibration(request.command, valueMa, 0).refusal;
    if (refusal == CurrentRefusal::kZeroCurrent) return Refuse(ctx, refusal);
  }
  std::optional<int> liveMa;
  if (std::optional<PackStatus> pack = ReadBasicInfo(ctx)) liveMa = static_cast<int16_t>(pack->current) * 10;
  const CurrentCheck check = CheckCurrentCalibration(request.command, valueMa, liveMa);
  if (check.refusal != CurrentRefusal::kNone) return Refuse(ctx, check.refusal);
  if (check.finding == CurrentCheck::Finding::kNone) return kExitOk;
  const std::string finding = CurrentFindingText(check, request.command, valueMa, ctx.lang);
  if (force) {
    std::fprintf(ctx.err, "bmsctl: %s%s\n", ctx.T("警告：", "警告：", "warning: "), finding.c_str());
    return kExitOk;
  }
  return UsageError(ctx, finding + ctx.T("；未做校准（--force 仍然校准）", "；未做校準（--force 仍然校準）",
                                         "; nothing was calibrated (--force calibrates anyway)"));
}

// Builds the request from the words after "calib"; returns a usage problem
// or the empty string.
std::string ParseRequest(CliContext& ctx, const ArgReader& args, CalibRequest& request) {
  const auto& words = args.Positional();
  if (words.empty()) return UsageLine(ctx, "calib cells|idle|charge MA|discharge MA");
  const std::string& what = words[0];
  if (what != "cells" && what != "idle" && what != "charge" && what != "discharge")
    return UnknownSubcommand(ctx, what, {"cells", "idle", "charge", "discharge"});
  const bool cells = what == "cells";
  if (!cells && (args.Has("--cell") || args.Has("--ntc")))
    return ctx.T("--cell 和 --ntc 只用于 'calib cells'", "--cell 和 --ntc 只用於 'calib cells'",
                 "--cell and --ntc belong to 'calib cells'");
  if (cells && args.Flag("--force"))
    return ctx.T("--force 只用于电流校准", "--force 只用於電流校準", "--force belongs to the current calibrations");
  if (cells || what == "idle") {
    if (words.size() != 1)
      return "'calib " + what + "'" + ctx.T(" 后面不能再有参数", " 後面不能再有參數", " takes no further words");
    request.command = cells ? CalibCommand::kCellsAndTemperatures : CalibCommand::kIdleCurrent;
    return cells ? ReadCellEntries(ctx, args, request) : "";
  }
  if (words.size() != 2)
    return "'calib " + what + "'" + ctx.T(" 需要电流值（mA）", " 需要電流值（mA）", " takes the current in mA");
  auto ma = ParseNumber(words[1], 0xFFFFFFFFul);
  if (!ma)
    return ctx.T("MA 必须是以 mA 为单位的电流（整数），不能是 '", "MA 必須是以 mA 為單位的電流（整數），不能是 '",
                 "MA must be a current in mA (a whole number), not '") +
           words[1] + "'";
  if (what == "charge") {
    request.command = CalibCommand::kChargeCurrent;
    request.chargeMa = static_cast<uint32_t>(*ma);
  } else {
    request.command = CalibCommand::kDischargeCurrent;
    request.dischargeMa = static_cast<uint32_t>(*ma);
  }
  return "";
}

void PrintResult(CliContext& ctx, const CalibResult& result, const CalibMessage& message) {
  if (ctx.json) {
    // The message is one of the fixed result texts; nothing in it needs escaping.
    std::fprintf(ctx.out, "{\"success\": %s, \"result\": %d, \"writes\": %d, \"message\": \"%s\"}\n",
                 CalibSucceeded(result) ? "true" : "false", result.code, result.writes, message.text);
  } else if (CalibSucceeded(result)) {
    std::fprintf(ctx.out, "%s\n", message.text);
  } else if (result.stage == CalibResult::Stage::kOpenFailed) {
    Failure(ctx, std::string(message.text) + " (" + ctx.PortDevice() + ")");
  } else {
    Failure(ctx, message.text);
  }
}

int RunCalib(CliContext& ctx) {
  ArgReader args(ctx.args, {"--cell", "--ntc"});
  if (!args.MissingValue().empty()) return MissingValueError(ctx, args.MissingValue());
  if (auto unknown = args.Unknown({"--cell", "--ntc", "--force"}); !unknown.empty())
    return UnknownOption(ctx, unknown.front(), {"--cell", "--ntc", "--force"});
  CalibRequest request;
  if (std::string problem = ParseRequest(ctx, args, request); !problem.empty()) return UsageError(ctx, problem);
  if (ctx.PortDevice().empty()) return NoPortFailure(ctx);
  if (request.command != CalibCommand::kCellsAndTemperatures) {
    if (int status = CheckCurrent(ctx, request, args.Flag("--force")); status != kExitOk) return status;
  }
  if (request.command == CalibCommand::kCellsAndTemperatures) {
    if (int status = CheckAgainstPack(ctx, request); status != kExitOk) return status;
  }

  std::unique_ptr<SerialLine> line = ctx.makePort();
  const PortClaim claim = PortClaim::TryTake();
  const CalibResult result = RunCalibration(*line, ctx.settings, request);
  PrintResult(ctx, result, CalibResultMessage(result, ctx.lang));
  return CalibSucceeded(result) ? kExitOk : kExitFailure;
}

const bool registered =
    RegisterCommand({"calib", "calibrate cell voltages, temperatures and currents (calib cells|idle|charge|discharge)",
                     kUsage, RunCalib});

}  // namespace
