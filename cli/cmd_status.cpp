// bmsctl status: one poll cycle, then the pack as the pack info page shows it.
#include <cstdio>

#include "base/port_claim.h"
#include "cli/args.h"
#include "cli/command.h"
#include "cli/pack_view.h"
#include "pack/cell_summary.h"
#include "pack/pack_texts.h"
#include "pack/poll_engine.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl status\n"
    "\n"
    "Reads the pack once, exactly as one poll cycle of the main window does\n"
    "(registers 0x03, 0x04, 0x05, and 0x06 with --rtc), and prints pack voltage,\n"
    "current, cell figures, cycles, capacities, version, production date,\n"
    "hardware text, every cell with its balance mark, the temperatures, the two\n"
    "FETs, the lit protections and, with --rtc, the BMS clock, in the language\n"
    "of --lang.\n"
    "\n"
    "With --json: one object with the pack status fields in raw BMS units\n"
    "(10 mV, 10 mA, 10 mAh, 0.1 K) and linkState (40 = read, 10 = no answer,\n"
    "1 = the port could not be opened); when the pack was not read, also error,\n"
    "cause (no-such-device, permission-denied, busy, not-serial,\n"
    "unsupported-setting, io-error, unplugged, no-reply, refused, bad-checksum,\n"
    "other-register, echoed, short-reply, too-long), causeText, systemText and\n"
    "hint.\n"
    "\n"
    "Exit status: 0 when register 0x03 or 0x04 answered, 1 otherwise.\n";

constexpr int kDiffLampMv = 50;

class PackPrinter {
 public:
  PackPrinter(CliContext& ctx, const PackStatus& status) : ctx_(ctx), s_(status) {}

  void Print(int linkState) {
    std::fprintf(ctx_.out, "%s\n", LinkStateText(ctx_.lang, linkState).c_str());
    PrintValues();
    PrintCells();
    PrintTemperatures();
    PrintFetsAndProtections();
  }

 private:
  void Line(const char* label, const std::string& value, const char* unit = "") {
    std::fprintf(ctx_.out, "%s%s%s%s\n", PadColumns(label, 16).c_str(), value.c_str(), *unit ? " " : "", unit);
  }
  void Line(PackLabel label, const std::string& value, const char* unit = "") {
    Line(PackLabelText(label, ctx_.lang), value, unit);
  }

  void PrintValues() {
    const CellSummary cells = PageCellSummary(s_);
    Line(PackLabel::kTotalVoltage, PackVoltageText(s_.totalVoltage), "V");
    Line(PackLabel::kCurrent, CurrentText(s_.current), "A");
    Line(PackLabel::kAvgCell, CellVoltageText(cells.averageMv), "V");
    Line(PackLabel::kMaxCell, CellVoltageText(cells.highestMv), "V");
    Line(PackLabel::kMinCell, CellVoltageText(cells.lowestMv), "V");
    Line(PackLabel::kDiffVoltage,
         std::to_string(cells.differenceMv) + (cells.differenceMv > kDiffLampMv ? " mV  (!)" : " mV"));
    Line(PackLabel::kCycleCount, std::to_string(s_.cycleCount));
    Line(PackLabel::kNominalCap, std::to_string(CapacityMah(s_.nominalCap)), "mAH");
    Line(PackLabel::kRemainCap, std::to_string(CapacityMah(s_.fullChargeRemainCap)), "mAH");
    Line(PackLabel::kFullChargeCap, std::to_string(FullChargeCapMah(s_)), "mAH");
    Line("RSOC:", std::to_string(s_.rsoc), "%");
    Line(PackLabel::kSoftwareVersion, VersionText(s_.softwareVersion), "Hex");
    Line(PackLabel::kProductionDate, ProductionDateText(s_.productionDate));
    Line(PackLabel::kHardwareInfo, HardwareText(s_));
  }

  void PrintCells() {
    std::fprintf(ctx_.out, "\n%s%s%s\n", PadColumns(PackLabelText(PackLabel::kCellNumber, ctx_.lang), 6).c_str(),
                 PadColumns(PackLabelText(PackLabel::kCellVoltage, ctx_.lang), 14).c_str(),
                 PackLabelText(PackLabel::kBalancing, ctx_.lang));
    for (int i = 0; i < s_.cellCount; ++i) {
      const bool balancing = s_.balanceStatus & (1u << i);
      std::fprintf(ctx_.out, balancing ? "%-6d%-14sON\n" : "%-6d%s\n", i + 1,
                   CellVoltageText(s_.cellVoltage[i]).c_str());
    }
  }

  void PrintTemperatures() {
    std::fprintf(ctx_.out, "\n%s\n", PackLabelText(PackLabel::kTemperatures, ctx_.lang));
    for (int j = 0; j < s_.ntcCount; ++j)
      std::fprintf(ctx_.out, "%-6d%s\n", j + 1, TemperatureText(s_.ntcTemp[j]).c_str());
    if (ctx_.settings.rtc)
      std::fprintf(ctx_.out, "%s  %s %s\n", PackLabelText(PackLabel::kClock, ctx_.lang), ClockDateText(s_).c_str(),
                   ClockTimeText(s_).c_str());
  }

  void PrintFetsAndProtections() {
    std::fputc('\n', ctx_.out);
    Line(PackLabel::kChargeFet, (s_.fetStatus & 1) ? "ON" : "OFF");
    Line(PackLabel::kDischargeFet, (s_.fetStatus & 2) ? "ON" : "OFF");
    std::string lit;
    for (const std::string& label : LitProtections(ctx_.lang, s_.protectStatus))
      lit += (lit.empty() ? "" : ", ") + label;
    Line(PackLabel::kProtection, lit.empty() ? ctx_.T("无", "無", "none") : lit);
  }

  CliContext& ctx_;
  const PackStatus& s_;
};

int RunStatus(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  if (!args.Unknown({}).empty()) return UnknownOption(ctx, args.Unknown({}).front());
  if (!args.Positional().empty())
    return UsageError(ctx, ctx.T("status 不带参数", "status 不帶參數", "status takes no arguments") +
                               std::string(ctx.T("（见 bmsctl status --help）", "（見 bmsctl status --help）",
                                                 " (see bmsctl status --help)")));
  const std::string device = ctx.PortDevice();
  if (device.empty()) return NoPortFailure(ctx);

  PackStatus status;
  std::atomic<int> linkState{kLinkNone};
  LinkProblem problem;
  AddSilenceNotice(ctx);
  const PortClaim claim = PortClaim::TryTake();
  std::unique_ptr<SerialLine> line = ctx.makePort();
  RunPollCycle(*line, ctx.settings, status, linkState, {}, {}, &problem);

  const int state = linkState.load();
  if (state != kLinkRead) {
    if (ctx.json)
      std::fprintf(ctx.out, "%s\n", LinkErrorJson(ctx.lang, state, ProblemJsonMembers(ctx, problem)).c_str());
    return LinkFailure(ctx, LinkStateText(ctx.lang, state), device, problem);
  }
  if (ctx.json) std::fprintf(ctx.out, "%s\n", StatusJson(status, state).c_str());
  else PackPrinter(ctx, status).Print(state);
  return kExitOk;
}

const bool registered = RegisterCommand({"status", "read the pack once and show it", kUsage, RunStatus});

}  // namespace
