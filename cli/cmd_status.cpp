// bmsctl status: one poll cycle, then the pack as the pack info page shows it.
#include <cstdio>

#include "app/poll_engine.h"
#include "app/port_busy.h"
#include "cli/args.h"
#include "cli/command.h"
#include "cli/pack_view.h"
#include "pack/cell_summary.h"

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
  void Line(const char* simplified, const char* traditional, const char* english, const std::string& value,
            const char* unit = "") {
    std::fprintf(ctx_.out, "%s%s%s%s\n", PadColumns(ctx_.T(simplified, traditional, english), 16).c_str(),
                 value.c_str(), *unit ? " " : "", unit);
  }

  void PrintValues() {
    const CellSummary cells = PageCellSummary(s_);
    Line("总电压:", "總電壓:", "Voltage:", PackVoltageText(s_.totalVoltage), "V");
    Line("电流:", "電流:", "Current:", CurrentText(s_.current), "A");
    Line("平均电压:", "平均電壓:", "Avg Cell:", CellVoltageText(cells.averageMv), "V");
    Line("最高电压:", "最高電壓:", "Max Cell:", CellVoltageText(cells.highestMv), "V");
    Line("最低电压:", "最低電壓:", "Min Cell:", CellVoltageText(cells.lowestMv), "V");
    Line("压差:", "壓差:", "Diff Voltage:",
         std::to_string(cells.differenceMv) + (cells.differenceMv > kDiffLampMv ? " mV  (!)" : " mV"));
    Line("循环次数:", "迴圈次數:", "CycleCount:", std::to_string(s_.cycleCount));
    Line("标称容量:", "標稱容量:", "FCC:", std::to_string(CapacityMah(s_.nominalCap)), "mAH");
    Line("剩余容量:", "剩餘容量:", "RemainCap:", std::to_string(CapacityMah(s_.fullChargeRemainCap)), "mAH");
    Line("满充容量:", "滿充容量:", "FullChagrCap:", std::to_string(FullChargeCapMah(s_)), "mAH");
    Line("RSOC:", "RSOC:", "RSOC:", std::to_string(s_.rsoc), "%");
    Line("软件版本:", "軟體版本:", "Version:", VersionText(s_.softwareVersion), "Hex");
    Line("出厂日期:", "出廠日期:", "Date:", ProductionDateText(s_.productionDate));
    Line("硬件信息:", "硬體資訊:", "HardwareInfo:", HardwareText(s_));
  }

  void PrintCells() {
    std::fprintf(ctx_.out, "\n%s%s%s\n", PadColumns(ctx_.T("序号", "序號", "NO."), 6).c_str(),
                 PadColumns(ctx_.T("单体电压(V)", "單體電壓(V)", "Voltage)"), 14).c_str(),
                 ctx_.T("均衡功能", "均衡功能", "Balance"));
    for (int i = 0; i < s_.cellCount; ++i) {
      const bool balancing = s_.balanceStatus & (1u << i);
      std::fprintf(ctx_.out, balancing ? "%-6d%-14sON\n" : "%-6d%s\n", i + 1,
                   CellVoltageText(s_.cellVoltage[i]).c_str());
    }
  }

  void PrintTemperatures() {
    std::fprintf(ctx_.out, "\n%s\n", ctx_.T("温度(`C)", "溫度(`C)", "Temp(C)"));
    for (int j = 0; j < s_.ntcCount; ++j)
      std::fprintf(ctx_.out, "%-6d%s\n", j + 1, TemperatureText(s_.ntcTemp[j]).c_str());
    if (ctx_.settings.rtc)
      std::fprintf(ctx_.out, "时间  %s %s\n", ClockDateText(s_).c_str(), ClockTimeText(s_).c_str());
  }

  void PrintFetsAndProtections() {
    std::fputc('\n', ctx_.out);
    Line("充电开关:", "充電開關:", "CHG_FET:", (s_.fetStatus & 1) ? "ON" : "OFF");
    Line("放电开关:", "放電開關:", "DSG_FET:", (s_.fetStatus & 2) ? "ON" : "OFF");
    std::string lit;
    for (const std::string& label : LitProtections(ctx_.lang, s_.protectStatus))
      lit += (lit.empty() ? "" : ", ") + label;
    Line("保护状态:", "保護狀態:", "Protection:", lit.empty() ? ctx_.T("无", "無", "none") : lit);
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
