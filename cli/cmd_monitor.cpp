// bmsctl monitor: polls the pack with the main window's tick rule and keeps
// a compact live view of it in the terminal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/problem_text.h"
#include "cli/args.h"
#include "cli/command.h"
#include "cli/pack_view.h"
#include "link/port_name.h"
#include "pack/cell_summary.h"
#include "pack/data_log.h"
#include "pack/pack_texts.h"
#include "pack/poll_engine.h"
#include "platform/console.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl monitor [--interval S] [--count N] [--log FILE]\n"
    "\n"
    "Reads the pack once per tick, as the main window does after Start, and\n"
    "redraws a live view: the link state, pack figures, every cell (* balancing,\n"
    "^ highest, v lowest), the temperatures, the FETs and the lit protections.\n"
    "A tick is skipped while the previous cycle still runs.  An unplugged\n"
    "adapter shows \"Open Commport error\" with its cause and is tried again on\n"
    "the next tick.  Once a cycle has failed, the values shown are those of the\n"
    "last good reading, greyed and marked with their age in seconds (with\n"
    "--json: \"staleSeconds\").\n"
    "\n"
    "  --interval S   seconds between ticks (default 1, from 0.1 to 3600)\n"
    "  --count N      stop after N finished cycles (default: until Ctrl-C)\n"
    "  --log FILE     write the live data log: FILE is created anew (emptied\n"
    "                 when it exists) and gets one row per cycle that read the\n"
    "                 pack; after 14400 rows the log goes on in \"1#-FILE\", ...\n"
    "\n"
    "With --json one status object (as bmsctl status --json) is printed per\n"
    "finished cycle instead of the live view.  Ctrl-C stops the running cycle\n"
    "after the read under way (about a second at most), closes the port and\n"
    "ends the monitor; a second Ctrl-C ends it at once.\n"
    "\n"
    "Exit status: 0 after Ctrl-C, or after --count cycles when the last one\n"
    "read the pack; 1 otherwise.\n";

// What the worker reports to the command's thread, and Ctrl-C.
class Mailbox {
 public:
  struct Event {
    bool done;  // false: the link state changed
    int linkState;
  };

  void Post(Event event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    wake_.notify_one();
  }
  void RequestStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_one();
  }
  // Blocks until an event, a stop request or `deadline`; returns the events.
  std::vector<Event> WaitUntil(std::chrono::steady_clock::time_point deadline, bool& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_until(lock, deadline, [this] { return stop_ || !events_.empty(); });
    stop = stop_;
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Event> events_;
  bool stop_ = false;
};

// A terminal gets the live view, redrawn in place with escape sequences;
// a file or pipe gets one frame per finished cycle.
bool DrawsLiveView(const CliContext& ctx) {
  if (ctx.json || !IsTerminal(ctx.out)) return false;
  AllowEscapeSequences(ctx.out);
  return true;
}

struct MonitorOptions {
  std::chrono::milliseconds interval{1000};
  unsigned long count = 0;  // 0: until Ctrl-C
  std::string logPath;
};

// The live view: one frame, built whole and drawn over the previous one.
class LiveView {
 public:
  // The header names the port as the user typed it ("COM12", not the
  // device path "\\.\COM12" that Windows opens).
  LiveView(CliContext& ctx, const std::string& device, bool terminal)
      : ctx_(ctx), device_(PortNameForDevice(device)), terminal_(terminal) {}

  // What one frame shows besides the pack.
  struct Frame {
    int linkState = kLinkNone;
    int cycles = 0;
    LinkProblem problem;    // why the last cycle failed
    int staleSeconds = -1;  // age of the pack values once a cycle has failed; -1 = fresh
  };

  // A terminal shows every state change in place; a pipe or file gets one
  // frame per finished cycle.
  void Draw(const Frame& f, const PackStatus* status, const DataLog* log, bool cycleEnded) {
    if (!terminal_ && !cycleEnded) return;
    std::string frame = Header(f);
    if (status) {
      // Values from an older cycle are greyed on a terminal and labelled
      // with their age everywhere.
      if (f.staleSeconds >= 0) {
        frame += (terminal_ ? "\x1b[2m" : "") + StaleLine(f.staleSeconds) + "\n";
        frame += Pack(*status) + (terminal_ ? "\x1b[0m" : "");
      } else {
        frame += Pack(*status);
      }
    }
    if (log && log->On()) frame += ctx_.T("记录: ", "記錄: ", "log: ") + log->CurrentPath() + "\n";
    if (terminal_) {
      // Back to the top of the previous frame, clear it, draw the new one.
      std::string erase = "\r";
      if (lines_ > 0) erase += "\x1b[" + std::to_string(lines_) + "A";
      frame = erase + "\x1b[J" + frame;
    } else {
      frame += "\n";
    }
    lines_ = static_cast<int>(std::count(frame.begin(), frame.end(), '\n'));
    std::fputs(frame.c_str(), ctx_.out);
    std::fflush(ctx_.out);
  }

 private:
  std::string StaleLine(int seconds) const {
    return std::string(ctx_.T("(数据已过时: 最后一次成功读取在 ", "(資料已過時: 最後一次成功讀取在 ",
                              "(stale: last good reading ")) +
           std::to_string(seconds) + ctx_.T(" 秒前)", " 秒前)", " s ago)");
  }

  std::string Header(const Frame& f) const {
    const LocalDateTime t = SystemLocalTime().Now();
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    std::string text = device_ + "  " + clock + "  " + ctx_.T("周期", "週期", "cycles") + " " +
                       std::to_string(f.cycles) + "  (Ctrl-C)\n";
    text += LinkStateText(ctx_.lang, f.linkState);
    if (f.problem.Known())
      text += std::string(" - ") + CauseText(ctx_.lang, f.problem) + "; " +
              NextStepText(ctx_.lang, f.problem, ctx_.settings.baudRate, HintFor::kCommandLine);
    return text + "\n";
  }

  const char* Label(PackLabel label) const { return PackLabelText(label, ctx_.lang); }

  std::string Pack(const PackStatus& s) const {
    const CellSummary cells = PageCellSummary(s);
    std::string text = std::string(Label(PackLabel::kTotalVoltage)) + " " + PackVoltageText(s.totalVoltage) + " V  " +
                       Label(PackLabel::kCurrent) + " " + CurrentText(s.current) +
                       " A  RSOC: " + std::to_string(s.rsoc) + " %  " + Label(PackLabel::kRemainCap) + " " +
                       std::to_string(CapacityMah(s.fullChargeRemainCap)) + " mAH\n";
    text += std::string(Label(PackLabel::kAvgCell)) + " " + CellVoltageText(cells.averageMv) + " V  " +
            Label(PackLabel::kDiffVoltage) + " " + std::to_string(cells.differenceMv) + " mV\n";
    for (int i = 0; i < s.cellCount; ++i) {
      const int mv = s.cellVoltage[i];
      const bool marked = cells.differenceMv > 0;
      char cell[40];
      std::snprintf(cell, sizeof cell, "%3d %s%c%c", i + 1, CellVoltageText(mv).c_str(),
                    (s.balanceStatus & (1u << i)) ? '*' : ' ',
                    marked && mv == cells.highestMv  ? '^'
                    : marked && mv == cells.lowestMv ? 'v'
                                                     : ' ');
      text += cell;
      text += (i % 6 == 5 || i + 1 == s.cellCount) ? "\n" : "  ";
    }
    text += std::string(Label(PackLabel::kTemperatures)) + ":";
    for (int j = 0; j < s.ntcCount; ++j) text += " " + TemperatureText(s.ntcTemp[j]);
    text += std::string("\n") + Label(PackLabel::kChargeFet) + ((s.fetStatus & 1) ? " ON  " : " OFF  ") +
            Label(PackLabel::kDischargeFet) + ((s.fetStatus & 2) ? " ON\n" : " OFF\n");
    std::string lit;
    for (const std::string& label : LitProtections(ctx_.lang, s.protectStatus))
      lit += (lit.empty() ? " " : ", ") + label;
    text += std::string(Label(PackLabel::kProtection)) + (lit.empty() ? std::string(" -") : lit) + "\n";
    if (ctx_.settings.rtc)
      text += std::string(Label(PackLabel::kClock)) + " " + ClockDateText(s) + " " + ClockTimeText(s) + "\n";
    return text;
  }

  CliContext& ctx_;
  std::string device_;
  bool terminal_;
  int lines_ = 0;
};

// The poll loop: ticks on a fixed period, and between ticks waits for the
// worker's events or Ctrl-C; shows and logs what each cycle read.
class Monitor {
 public:
  using Steady = std::chrono::steady_clock;

  Monitor(CliContext& ctx, const std::string& device, DataLog& log, Mailbox& mailbox)
      : ctx_(ctx),
        log_(log),
        mailbox_(mailbox),
        engine_(ctx.makePort, {[this] {
                                 mailbox_.Post({false, engine_.LinkState()});
                               },
                               [this] {
                                 mailbox_.Post({true, engine_.LinkState()});
                               }}),
        view_(ctx, device, DrawsLiveView(ctx)) {}

  // Returns true when Ctrl-C ended it, false when the count was reached.
  bool Run(const MonitorOptions& options) {
    auto nextTick = Steady::now();
    bool stop = false;
    while (!stop && (options.count == 0 || finished_ < options.count)) {
      if (Steady::now() >= nextTick) {
        engine_.Tick(ctx_.settings);
        nextTick += options.interval;
        if (nextTick < Steady::now()) nextTick = Steady::now() + options.interval;
      }
      for (const Mailbox::Event& event : mailbox_.WaitUntil(nextTick, stop)) Handle(event);
    }
    if (stop) engine_.RequestStop();
    engine_.WaitForCycle();
    // The last cycle's events still count (its row is logged).
    bool ignored = false;
    for (const Mailbox::Event& event : mailbox_.WaitUntil(Steady::now(), ignored)) Handle(event);
    return stop;
  }

  int LastState() const { return lastState_; }
  LinkProblem LastProblem() const { return engine_.Problem(); }

 private:
  void Handle(const Mailbox::Event& event) {
    lastState_ = event.linkState;
    // A cycle ends with its done event, or with the failed open.
    const bool ended = event.done || event.linkState == kLinkOpenFailed;
    if (event.done && event.linkState != kLinkReading) {
      status_ = engine_.Snapshot();
      haveStatus_ = true;
      lastGood_ = Steady::now();
      stale_ = false;
      log_.AppendRow(status_);
    }
    if (ended && event.linkState != kLinkRead) stale_ = haveStatus_;
    if (ended) ++finished_;
    LiveView::Frame frame;
    frame.linkState = event.linkState;
    frame.cycles = static_cast<int>(finished_);
    if (ended && event.linkState != kLinkRead) frame.problem = engine_.Problem();
    if (stale_)
      frame.staleSeconds =
          static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - lastGood_).count());
    if (!ctx_.json) {
      view_.Draw(frame, haveStatus_ ? &status_ : nullptr, &log_, ended);
    } else if (ended) {
      const bool read = event.linkState == kLinkRead;
      std::string json = read ? StatusJson(status_, event.linkState)
                              : LinkErrorJson(ctx_.lang, event.linkState, ProblemJsonMembers(ctx_, frame.problem));
      if (frame.staleSeconds >= 0) {
        json.pop_back();  // the closing brace
        json += ", \"staleSeconds\": " + std::to_string(frame.staleSeconds) + "}";
      }
      std::fprintf(ctx_.out, "%s\n", json.c_str());
      std::fflush(ctx_.out);
    }
  }

  CliContext& ctx_;
  DataLog& log_;
  Mailbox& mailbox_;
  PollEngine engine_;
  LiveView view_;
  unsigned long finished_ = 0;
  int lastState_ = kLinkNone;
  bool haveStatus_ = false;
  bool stale_ = false;  // a cycle has failed since status_ was read
  Steady::time_point lastGood_;
  PackStatus status_;
};

int ParseOptions(CliContext& ctx, MonitorOptions& options) {
  ArgReader args(ctx.args, {"--interval", "--count", "--log"});
  const std::set<std::string> known = {"--interval", "--count", "--log"};
  if (!args.Unknown(known).empty())
    return UnknownOption(ctx, args.Unknown(known).front(), {known.begin(), known.end()});
  if (!args.MissingValue().empty()) return MissingValueError(ctx, args.MissingValue());
  if (!args.Positional().empty())
    return UsageError(ctx, UsageLine(ctx, "monitor [--interval S] [--count N] [--log FILE]"));
  if (args.Has("--interval")) {
    const std::string text = args.Value("--interval");
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(seconds >= 0.1 && seconds <= 3600))
      return UsageError(ctx, ctx.T("--interval 需要 0.1 到 3600 之间的秒数，不能是 '",
                                   "--interval 需要 0.1 到 3600 之間的秒數，不能是 '",
                                   "--interval takes seconds from 0.1 to 3600, not '") +
                                 text + "'");
    options.interval = std::chrono::milliseconds(static_cast<long>(seconds * 1000 + 0.5));
  }
  if (args.Has("--count")) {
    auto count = ParseNumber(args.Value("--count"), 1000000000);
    if (!count || *count == 0)
      return UsageError(ctx, ctx.T("--count 需要一个正整数，不能是 '", "--count 需要一個正整數，不能是 '",
                                   "--count takes a positive number, not '") +
                                 args.Value("--count") + "'");
    options.count = *count;
  }
  options.logPath = args.Value("--log");
  return kExitOk;
}

int RunMonitor(CliContext& ctx) {
  MonitorOptions options;
  if (int usage = ParseOptions(ctx, options)) return usage;
  const std::string device = ctx.PortDevice();
  if (device.empty()) return NoPortFailure(ctx);
  DataLog log;
  if (!options.logPath.empty() && !log.Create(options.logPath))
    return Failure(ctx, "Open file error! " + options.logPath +
                            ctx.T("（文件夹是否存在，是否可写？）", "（資料夾是否存在，是否可寫？）",
                                  " (does the folder exist, and may it be written?)"));

  Mailbox mailbox;
  // Ctrl-C stops the running cycle; a second one ends the process at once.
  InterruptWatch interrupt([&mailbox] { mailbox.RequestStop(); });
  AddSilenceNotice(ctx);
  Monitor monitor(ctx, device, log, mailbox);
  const bool stopped = monitor.Run(options);
  if (stopped || monitor.LastState() == kLinkRead) return kExitOk;
  return LinkFailure(ctx, LinkStateText(ctx.lang, monitor.LastState()), device, monitor.LastProblem());
}

const bool registered = RegisterCommand({"monitor", "watch the pack live (Ctrl-C to stop)", kUsage, RunMonitor});

}  // namespace
