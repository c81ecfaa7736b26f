#include "cli/command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/configured_line.h"
#include "base/problem_text.h"
#include "cli/pack_view.h"
#include "link/port_name.h"
#include "pack/poll_engine.h"

namespace {
std::vector<CommandSpec>& Table() {
  static std::vector<CommandSpec> table;
  return table;
}
}  // namespace

bool RegisterCommand(CommandSpec spec) {
  Table().push_back(std::move(spec));
  return true;
}

const std::vector<CommandSpec>& Commands() { return Table(); }

int UsageError(CliContext& ctx, const std::string& message) {
  std::fprintf(ctx.err, "bmsctl: %s\n", message.c_str());
  return kExitUsage;
}

int Failure(CliContext& ctx, const std::string& message) {
  std::fprintf(ctx.err, "bmsctl: %s\n", message.c_str());
  return kExitFailure;
}

std::string CliContext::PortDevice() const { return HasPort(settings) ? ::PortDevice(settings) : ""; }

int NoPortFailure(CliContext& ctx) {
  return Failure(ctx, ctx.T("无有效COM口,请检查串口设置", "無有效COM口，請檢查串口設定",
                            "There is no valid COM port. Please check the serial port settings") +
                          std::string(" (--port DEV)"));
}

int LinkFailure(CliContext& ctx, const std::string& text, const std::string& device, const LinkProblem& problem) {
  ctx.causeShown = true;
  std::string message = device.empty() ? text : text + ": " + PortNameForDevice(device);
  if (problem.Known()) {
    message += std::string("\n  ") + ctx.T("原因：", "原因：", "cause: ") + CauseText(ctx.lang, problem);
    const std::string step = NextStepText(ctx.lang, problem, ctx.settings.baudRate, HintFor::kCommandLine);
    if (!step.empty()) message += std::string("\n  ") + ctx.T("处理：", "處理：", "what to do: ") + step;
  }
  return Failure(ctx, message);
}

std::string ProblemJsonMembers(const CliContext& ctx, const LinkProblem& problem) {
  if (!problem.Known()) return "";
  std::string members = std::string("\"cause\": ") + JsonString(CauseKey(problem)) +
                        ", \"causeText\": " + JsonString(CauseWords(ctx.lang, problem));
  if (!problem.line.systemText.empty()) members += ", \"systemText\": " + JsonString(problem.line.systemText);
  return members +
         ", \"hint\": " + JsonString(NextStepText(ctx.lang, problem, ctx.settings.baudRate, HintFor::kCommandLine));
}

namespace {

// Keeps ctx.watch informed of the line's failures, and says once when the
// BMS has not answered the first request yet.
class WatchedLine : public FailureKeepingLine {
 public:
  WatchedLine(std::unique_ptr<SerialLine> inner, std::shared_ptr<LineWatch> watch, FILE* sink, uint8_t lang)
      : FailureKeepingLine(std::move(inner)), watch_(std::move(watch)), sink_(sink), lang_(lang) {}

 private:
  void OnFailure(const LinkProblem& problem) override {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->lastFailure = problem;
  }
  void OnRead(size_t got) override {
    if (got > 0) {
      answered_ = true;
    } else if (!answered_ && watch_->silenceNotice && LastError().fault == LineFault::kNone &&
               !watch_->silenceTold.exchange(true)) {
      std::fprintf(sink_, "bmsctl: %s\n",
                   Pick(lang_, "BMS 暂无应答，正在重试…", "BMS 暫無應答，正在重試…",
                        "no answer from the BMS yet, trying again…"));
      std::fflush(sink_);
    }
  }

  std::shared_ptr<LineWatch> watch_;
  FILE* sink_;
  uint8_t lang_;
  bool answered_ = false;  // a byte has come on this line
};

}  // namespace

void WatchLines(CliContext& ctx) {
  ctx.makePort = [make = ctx.makePort, watch = ctx.watch, sink = ctx.err,
                  lang = ctx.lang]() -> std::unique_ptr<SerialLine> {
    return std::make_unique<WatchedLine>(make(), watch, sink, lang);
  };
}

void AddSilenceNotice(CliContext& ctx) { ctx.watch->silenceNotice = true; }

void TellLastCause(CliContext& ctx) {
  LinkProblem problem;
  {
    std::lock_guard<std::mutex> lock(ctx.watch->mutex);
    problem = ctx.watch->lastFailure;
  }
  if (ctx.causeShown || !problem.Known()) return;
  std::fprintf(ctx.err, "  %s%s\n  %s%s\n", ctx.T("原因：", "原因：", "cause: "), CauseText(ctx.lang, problem).c_str(),
               ctx.T("处理：", "處理：", "what to do: "),
               NextStepText(ctx.lang, problem, ctx.settings.baudRate, HintFor::kCommandLine).c_str());
}

std::unique_ptr<SerialLine> OpenConfiguredPort(CliContext& ctx) {
  std::string device = ctx.PortDevice();
  if (device.empty()) {
    NoPortFailure(ctx);
    return nullptr;
  }
  std::unique_ptr<SerialLine> port = ctx.makePort();
  if (!OpenConfiguredLine(*port, ctx.settings, LineUse::kCommandLine)) {
    const LinkProblem problem = ProblemOf(*port);
    if (ctx.json)
      std::fprintf(ctx.out, "%s\n", LinkErrorJson(ctx.lang, kLinkOpenFailed, ProblemJsonMembers(ctx, problem)).c_str());
    LinkFailure(ctx, ctx.T("打开通讯口错误", "打開通訊口錯誤", "Open Commport error"), device, problem);
    return nullptr;
  }
  return port;
}

// Levenshtein distance, for "did you mean".
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known word nearest to `word`, when it is a near miss (a typo or two).
std::string NearestOf(const std::string& word, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = word.size() <= 4 ? 2 : 3;
  for (const std::string& candidate : known) {
    const size_t d = EditDistance(word, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

std::string DidYouMean(CliContext& ctx, const std::string& word, const std::vector<std::string>& known) {
  const std::string near = NearestOf(word, known);
  return near.empty() ? "" : std::string(ctx.T("; 您是想用 ", "; 您是想用 ", "; did you mean ")) + near + "?";
}

int UnknownOption(CliContext& ctx, const std::string& option, std::vector<std::string> known) {
  known.insert(known.end(), kGlobalValuedOptions.begin(), kGlobalValuedOptions.end());
  known.insert(known.end(), kGlobalFlagOptions.begin(), kGlobalFlagOptions.end());
  return UsageError(ctx, std::string(ctx.T("未知选项 ", "未知選項 ", "unknown option ")) + option +
                             DidYouMean(ctx, option, known) + " (bmsctl " +
                             (ctx.command.empty() ? "" : ctx.command + " ") + "--help)");
}

std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (errno || *end != '\0' || value > max) return std::nullopt;
  return value;
}

int MissingValueError(CliContext& ctx, const std::string& option) {
  return UsageError(
      ctx, ctx.T("选项 ", "選項 ", "option ") + option + ctx.T(" 需要一个值", " 需要一個值", " needs a value"));
}

std::string UsageLine(const CliContext& ctx, const std::string& synopsis) {
  return ctx.T("用法：bmsctl ", "用法：bmsctl ", "usage: bmsctl ") + synopsis +
         ctx.T("（见 bmsctl ", "（見 bmsctl ", " (see bmsctl ") + ctx.command +
         ctx.T(" --help）", " --help）", " --help)");
}

std::string UnknownSubcommand(CliContext& ctx, const std::string& word, const std::vector<std::string>& words) {
  return ctx.T("未知的 ", "未知的 ", "unknown ") + ctx.command + ctx.T(" 子命令 '", " 子命令 '", " command '") + word +
         "'" + DidYouMean(ctx, word, words) + " (bmsctl " + ctx.command + " --help)";
}
