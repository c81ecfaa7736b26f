// bmsctl params: read, write, show, compare and check the BMS's parameter set.
#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/port_claim.h"
#include "base/problem_text.h"
#include "base/text_out.h"
#include "cli/args.h"
#include "cli/command.h"
#include "cli/progress_bar.h"
#include "params/param_check.h"
#include "params/param_file.h"
#include "params/param_page.h"
#include "params/param_view.h"
#include "params/param_workers.h"
#include "platform/console.h"
#include "platform/gbk.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl params read [-o FILE] [--json]\n"
    "       bmsctl params write FILE [--factory] [--force]\n"
    "       bmsctl params show FILE [--json] [--force]\n"
    "       bmsctl params diff A B\n"
    "       bmsctl params check FILE|--pack [--json] [--force]\n"
    "\n"
    "  read    reads every parameter from the BMS (in factory mode) and prints\n"
    "          them in the units of the parameter page; -o FILE also saves them\n"
    "          as a parameter file (.fig)\n"
    "  write   writes a parameter file to the BMS exactly as importing it on the\n"
    "          parameter page and pressing Write would: every value is checked\n"
    "          against its register and the hardware settings are packed for\n"
    "          --afe; --factory ends with the factory exit code (0x2829) instead\n"
    "          of 0x2828.  A set that does not hang together (see check) is\n"
    "          refused; --force writes it anyway\n"
    "  show    prints a parameter file; no BMS needed\n"
    "  diff    lists the parameters that differ between A and B, each a\n"
    "          parameter file or the word bms (read from the BMS; write ./bms\n"
    "          for a file of that name)\n"
    "  check   checks that a parameter file, or with --pack the BMS's own set,\n"
    "          hangs together: each release on the right side of its trigger,\n"
    "          a normal range between under- and over-limits, pack limits that\n"
    "          the cell limits x the cell count let act, hardware limits at or\n"
    "          beyond the software ones, full-charge and cut-off voltages inside\n"
    "          the cell limits, a capacity table that falls from 100 % to 10 %\n"
    "          between them, no protection delay or release time of 0, and a\n"
    "          cell count, sense resistance, capacities and over-current limits\n"
    "          that make sense\n"
    "\n"
    "write, show and check refuse a file whose lines do not carry the keys of\n"
    "the layout in its order, or whose numeric lines hold no number; --force\n"
    "takes the lines by position anyway, as the parameter page does.\n"
    "\n"
    "--afe N must name the BMS's AFE family: it is checked before any transfer\n"
    "and decides how the hardware protection settings are shown.  With --json,\n"
    "read and show print the fields in register units.\n"
    "\n"
    "Exit status: 0 success, 1 the BMS, the port or an output file failed,\n"
    "2 bad usage, a bad parameter file or a set that does not hang together.\n"
    "diff exits 0 when the sets are the same, 1 when they differ and 2 on any\n"
    "trouble; check, alike, exits 0 when the set hangs together, 1 when it does\n"
    "not and 2 on any trouble.\n";

const int kLabelColumns = 28;

// Columns a UTF-8 text takes on a terminal: wide East Asian characters count two.
std::string PadRight(const std::string& text, int columns) {
  const int width = DisplayWidth(text);
  return width >= columns ? text + " " : text + std::string(static_cast<size_t>(columns - width), ' ');
}

std::string JsonValue(const ParamField& field, const ParamSet& set) {
  return field.IsText() ? JsonString(GbkToUtf8(set.*field.text)) : std::to_string(field.Number(set));
}

// ----- output ------------------------------------------------------------------------

void PrintJson(CliContext& ctx, const ParamSet& set, bool withCounters) {
  std::string text = "{";
  for (const ParamField& field : ParamFields()) {
    if (text.size() > 1) text += ",";
    text += "\n  " + JsonString(field.name) + ": " + JsonValue(field, set);
  }
  if (withCounters) {
    text += ",\n  \"ProtectionCounts\": [";
    for (size_t i = 0; i < set.ProtectionCounts.size(); ++i)
      text += (i ? ", " : "") + std::to_string(set.ProtectionCounts[i]);
    text += "]";
  }
  std::fprintf(ctx.out, "%s\n}\n", text.c_str());
}

std::string GroupHeading(CliContext& ctx, int group) {
  std::string heading = ParamViewGroups()[static_cast<size_t>(group)].In(ctx.lang);
  if (group == kGroupAdvanced)
    heading += std::string(" (") + AfeName(ctx.afe) + ", --afe " + std::to_string(ctx.afe) + ")";
  return heading;
}

void PrintPage(CliContext& ctx, const ParamSet& set, bool withCounters) {
  int group = -1;
  for (const ViewItem& item : ParamViewItems()) {
    if (!ItemApplies(item, ctx.afe) || (item.kind == ViewKind::kCounter && !withCounters)) continue;
    if (item.group != group) {
      group = item.group;
      std::fprintf(ctx.out, "%s%s\n", group == kGroupBasic ? "" : "\n", GroupHeading(ctx, group).c_str());
    }
    const std::string value = ShowValue(item, set, ctx.afe, ctx.lang);
    const std::string label = value.empty() ? item.Label(ctx.lang) : PadRight(item.Label(ctx.lang), kLabelColumns);
    std::fprintf(ctx.out, "  %s%s\n", label.c_str(), value.c_str());
  }
}

// ----- progress and the workers --------------------------------------------------------

int PortBusy(CliContext& ctx) {
  return Failure(ctx, ctx.T("通讯口被暂用，稍后在重试！", "通訊口被暫用，稍後在重試！",
                            "The communication port is temporary, try again later in the!"));
}

// Names the family the BMS reported in register 0x00 and the --afe that
// matches it.
int ChipMismatch(CliContext& ctx, int reportedAfe) {
  return Failure(ctx, std::string(ChipMismatchHeading(ctx.lang)) + " (--afe " + std::to_string(ctx.afe) + ", " +
                          AfeName(ctx.afe) + ")\n  " + ChipMismatchCause(ctx.lang, reportedAfe, HintFor::kCommandLine));
}

ParamJob MakeJob(CliContext& ctx, ProgressBar& bar) {
  ParamJob job;
  job.settings = ctx.settings;
  job.afe = ctx.afe;
  job.makePort = ctx.makePort;
  job.progress = [&bar](int step) { bar.Draw(std::min(step, kParamProgressMax) * 100 / kParamProgressMax); };
  return job;
}

// Starts a parameter worker through `start` with a progress bar on standard
// error and waits for its result; nullopt when the port was busy.
template <typename Start>
std::optional<ParamJobResult> RunParamWorker(CliContext& ctx, const char* title, Start start) {
  std::promise<ParamJobResult> finished;
  ProgressBar bar(ctx.err, title, ProgressBar::InLog::kNothing);
  if (!start(MakeJob(ctx, bar), finished)) return std::nullopt;
  const ParamJobResult result = finished.get_future().get();
  JoinCurrentWorker();
  return result;
}

// Runs the read sequence on a worker and waits for it.
int ReadFromBms(CliContext& ctx, ParamSet& set) {
  if (ctx.PortDevice().empty()) return NoPortFailure(ctx);
  ParamFailure failure;
  const auto result =
      RunParamWorker(ctx, ctx.T("读取参数", "讀取參數", "Reading parameters"),
                     [&](ParamJob job, std::promise<ParamJobResult>& finished) {
                       return StartReadParamsWorker(
                           std::move(job), [&](ParamJobResult r, const ParamSet& read, const ParamFailure& why) {
                             set = read;
                             failure = why;
                             finished.set_value(r);
                           });
                     });
  if (!result) return PortBusy(ctx);
  switch (*result) {
    case ParamJobResult::kSuccess: return kExitOk;
    case ParamJobResult::kPortFailed: return Failure(ctx, "打开串口失败，请重试！ (" + ctx.PortDevice() + ")");
    case ParamJobResult::kChipMismatch: return ChipMismatch(ctx, failure.reportedAfe);
    default:
      return Failure(
          ctx, ctx.T("读取参数错误！请重试", "讀取參數錯誤！請重試", "Error reading parameter! Please Try Again"));
  }
}

int WriteToBms(CliContext& ctx, const ParamSet& set) {
  if (ctx.PortDevice().empty()) return NoPortFailure(ctx);
  ParamWriteReport report;
  ParamFailure failure;
  const auto result = RunParamWorker(ctx, ctx.T("写入参数", "寫入參數", "Writing parameters"),
                                     [&](ParamJob job, std::promise<ParamJobResult>& finished) {
                                       return StartWriteParamsWorker(
                                           std::move(job), set,
                                           [&](ParamJobResult r, const ParamWriteReport& how, const ParamFailure& why) {
                                             report = how;
                                             failure = why;
                                             finished.set_value(r);
                                           });
                                     });
  if (!result) return PortBusy(ctx);
  switch (*result) {
    case ParamJobResult::kSuccess: return kExitOk;
    case ParamJobResult::kPortFailed: return Failure(ctx, "open port fail (" + ctx.PortDevice() + ")");
    case ParamJobResult::kChipMismatch: return ChipMismatch(ctx, failure.reportedAfe);
    default:
      return Failure(
          ctx, ctx.T("写入参数错误！请重试", "寫入參數錯誤！請重試", "Error writing parameters! Please try again") +
                   std::string(ctx.T("（", "（", " (")) + DescribeWriteReport(report, ctx.lang) +
                   ctx.T("）", "）", ")"));
  }
}

// ----- files -----------------------------------------------------------------------------

int LoadFile(CliContext& ctx, const std::string& path, ParamSet& set) {
  switch (ReadParamFile(path, set)) {
    case ParamFileStatus::kOk: return kExitOk;
    case ParamFileStatus::kOpenFailed:
      return UsageError(ctx, ctx.T("打开文件错误", "打開文件錯誤", "Opening file error") + std::string(": ") + path);
    default:
      return UsageError(ctx, ctx.T("文件类型不对，请重试!", "檔案類型不對，請重試!",
                                   "The file type is incorrect. Please try again!") +
                                 std::string(": ") + path);
  }
}

// Refuses a file whose lines do not match the layout, unless --force; with
// --force the problems are printed as warnings.
int CheckLayout(CliContext& ctx, const std::string& path, bool force) {
  std::vector<ParamFileProblem> problems;
  if (CheckParamFile(path, problems) != ParamFileStatus::kOk || problems.empty()) return kExitOk;
  std::string text;
  for (const ParamFileProblem& problem : problems) text += "\n  " + problem.Message(ctx.lang);
  if (force) {
    std::fprintf(ctx.err, "bmsctl: %s%s\n", ctx.T("警告：", "警告：", "warning:"), text.c_str());
    return kExitOk;
  }
  return UsageError(
      ctx, path +
               ctx.T(" 与参数文件格式不符：", " 與參數檔案格式不符：", " does not follow the parameter file layout:") +
               text +
               ctx.T("\n（--force 按行位置读取）", "\n（--force 按行位置讀取）",
                     "\n(--force takes the lines by position anyway)"));
}

// A parameter file or, for the word "bms", the BMS itself.
int LoadSource(CliContext& ctx, const std::string& source, ParamSet& set) {
  return source == "bms" ? ReadFromBms(ctx, set) : LoadFile(ctx, source, set);
}

// ----- subcommands ---------------------------------------------------------------------

int Read(CliContext& ctx, const ArgReader& args) {
  if (args.Positional().size() != 1)
    return UsageError(ctx, ctx.T("params read 不带文件；保存请用 -o FILE（见 bmsctl params --help）",
                                 "params read 不帶檔案；儲存請用 -o FILE（見 bmsctl params --help）",
                                 "params read takes no file; use -o FILE to save (see bmsctl params --help)"));
  ParamSet set;
  if (int code = ReadFromBms(ctx, set)) return code;
  if (ctx.json) PrintJson(ctx, set, true);
  else PrintPage(ctx, set, true);
  const std::string output = args.Has("--output") ? args.Value("--output") : args.Value("-o");
  if (output.empty()) return kExitOk;
  if (WriteParamFile(output, set) != ParamFileStatus::kOk) return Failure(ctx, "Open File Error: " + output);
  if (set.DeviceName.empty()) {
    std::fprintf(ctx.err, "bmsctl: %s\n",
                 ctx.T("注意：设备名称为空，写入前请在文件中填写", "注意：設備名稱為空，寫入前請在檔案中填寫",
                       "note: the device name is empty; fill it in before writing the file"));
  }
  return kExitOk;
}

std::string FindingLines(CliContext& ctx, const std::vector<ParamFinding>& findings) {
  std::string text;
  for (const ParamFinding& finding : findings) text += "\n  " + finding.Message(ctx.lang);
  return text;
}

// Refuses a set whose parameters contradict each other, unless --force;
// with --force the findings are printed as warnings.
int CheckConsistency(CliContext& ctx, const std::string& path, const ParamSet& set, bool force) {
  const std::vector<ParamFinding> findings = CheckParamSet(set);
  if (findings.empty()) return kExitOk;
  if (force) {
    std::fprintf(
        ctx.err, "bmsctl: %s%s\n",
        ctx.T("警告：参数互相矛盾：", "警告：參數互相矛盾：", "warning: the parameters contradict each other:"),
        FindingLines(ctx, findings).c_str());
    return kExitOk;
  }
  return UsageError(ctx,
                    path +
                        ctx.T("：参数互相矛盾，可能使保护失效，未写入：", "：參數互相矛盾，可能使保護失效，未寫入：",
                              ": the parameters contradict each other and may disable a protection; nothing "
                              "was written:") +
                        FindingLines(ctx, findings) +
                        ctx.T("\n（--force 仍然写入）", "\n（--force 仍然寫入）", "\n(--force writes them anyway)"));
}

int Write(CliContext& ctx, const ArgReader& args) {
  if (args.Positional().size() != 2) return UsageError(ctx, UsageLine(ctx, "params write FILE [--factory] [--force]"));
  const std::string& path = args.Positional()[1];
  ParamSet file;
  if (int code = LoadFile(ctx, path, file)) return code;
  if (int code = CheckLayout(ctx, path, args.Flag("--force"))) return code;
  // The same rules as the parameter page: what it would show, collected back.
  ParamSet set;
  if (const auto error = CollectAsImported(file, ctx.afe, args.Flag("--factory"), set)) {
    const std::string key = error->FieldName(ctx.afe);
    return UsageError(ctx, path + ctx.T(" 第 ", " 第 ", ", line ") + std::to_string(ParamFileLine(key)) +
                               ctx.T(" 行 (", " 行 (", " (") + key + "): " + error->Message(ctx.lang));
  }
  if (set.DeviceName.empty()) {
    return UsageError(ctx, ctx.T("设备名称的内容不能为空\n请确认！", "設備名稱的內容不能為空\n請確認!",
                                 "The Deceive name of the device cannot be empty. \n, please confirm!"));
  }
  if (int code = CheckConsistency(ctx, path, set, args.Flag("--force"))) return code;
  if (int code = WriteToBms(ctx, set)) return code;
  if (ctx.json) std::fprintf(ctx.out, "{\"written\": true, \"factory\": %s}\n", set.FactoryFlag ? "true" : "false");
  else std::fprintf(ctx.out, "%s\n", ctx.T("写入参数成功", "寫入參數成功", "Parameters written"));
  return kExitOk;
}

int Show(CliContext& ctx, const ArgReader& args) {
  if (args.Positional().size() != 2) return UsageError(ctx, UsageLine(ctx, "params show FILE [--force]"));
  ParamSet set;
  if (int code = LoadFile(ctx, args.Positional()[1], set)) return code;
  if (int code = CheckLayout(ctx, args.Positional()[1], args.Flag("--force"))) return code;
  if (ctx.json) PrintJson(ctx, set, false);
  else PrintPage(ctx, set, false);
  return kExitOk;
}

// Fields whose values differ between two sets.
std::set<const ParamField*> DifferingFields(const ParamSet& a, const ParamSet& b) {
  std::set<const ParamField*> fields;
  for (const ParamField& f : ParamFields()) {
    const bool same = f.IsText() ? a.*f.text == b.*f.text : f.Number(a) == f.Number(b);
    if (!same) fields.insert(&f);
  }
  return fields;
}

std::string ShownForDiff(CliContext& ctx, const ViewItem& item, const ParamSet& set) {
  const std::string shown = ShowValue(item, set, ctx.afe, ctx.lang);
  return item.kind == ViewKind::kText ? "\"" + shown + "\"" : shown;
}

int Diff(CliContext& ctx, const ArgReader& args) {
  if (args.Positional().size() != 3) return UsageError(ctx, UsageLine(ctx, "params diff A B"));
  const std::string nameA = args.Positional()[1], nameB = args.Positional()[2];
  // Like diff(1): 0 the same, 1 different, 2 trouble of any kind.
  ParamSet a, b;
  if (LoadSource(ctx, nameA, a)) return kExitUsage;
  if (nameB == nameA && nameA == "bms") b = a;
  else if (LoadSource(ctx, nameB, b)) return kExitUsage;

  const std::set<const ParamField*> differing = DifferingFields(a, b);
  const int status = differing.empty() ? kExitOk : kExitFailure;
  if (ctx.json) {
    std::string text = "{\"differences\": [";
    bool first = true;
    for (const ParamField& f : ParamFields()) {
      if (!differing.count(&f)) continue;
      text += std::string(first ? "" : ",") + "\n  {\"field\": " + JsonString(f.name) + ", \"a\": " + JsonValue(f, a) +
              ", \"b\": " + JsonValue(f, b) + "}";
      first = false;
    }
    std::fprintf(ctx.out, "%s%s]}\n", text.c_str(), first ? "" : "\n");
    return status;
  }

  std::set<const ParamField*> shown;
  int group = -1;
  for (const ViewItem& item : ParamViewItems()) {
    const ParamField* source = SourceField(item, ctx.afe);
    if (!source || !ItemApplies(item, ctx.afe) || !differing.count(source)) continue;
    const std::string valueA = ShownForDiff(ctx, item, a), valueB = ShownForDiff(ctx, item, b);
    if (valueA == valueB) continue;
    shown.insert(source);
    if (item.group != group) {
      group = item.group;
      std::fprintf(ctx.out, "%s\n", GroupHeading(ctx, group).c_str());
    }
    std::fprintf(ctx.out, "  %s%s -> %s\n", PadRight(item.Label(ctx.lang), kLabelColumns).c_str(), valueA.c_str(),
                 valueB.c_str());
  }
  // Bits that no page control shows (unused bits of the hardware bytes).
  bool heading = false;
  for (const ParamField* f : differing) {
    if (shown.count(f)) continue;
    if (!heading) {
      std::fprintf(ctx.out, "%s\n", ctx.T("寄存器值", "暫存器值", "Register values"));
      heading = true;
    }
    std::fprintf(ctx.out, "  %s%lld -> %lld\n", PadRight(f->name, kLabelColumns).c_str(),
                 static_cast<long long>(f->Number(a)), static_cast<long long>(f->Number(b)));
  }
  if (differing.empty()) std::fprintf(ctx.out, "%s\n", ctx.T("参数相同", "參數相同", "No differences"));
  return status;
}

int Check(CliContext& ctx, const ArgReader& args) {
  const bool pack = args.Flag("--pack");
  if (args.Positional().size() != (pack ? 1u : 2u)) return UsageError(ctx, UsageLine(ctx, "params check FILE|--pack"));
  // Like diff: 0 the set hangs together, 1 it does not, 2 trouble of any kind.
  ParamSet set;
  if (pack) {
    if (ReadFromBms(ctx, set)) return kExitUsage;
  } else {
    const std::string& path = args.Positional()[1];
    if (LoadFile(ctx, path, set) || CheckLayout(ctx, path, args.Flag("--force"))) return kExitUsage;
  }
  const std::vector<ParamFinding> findings = CheckParamSet(set);
  if (ctx.json) {
    std::string text = std::string("{\"consistent\": ") + (findings.empty() ? "true" : "false") + ", \"findings\": [";
    for (size_t i = 0; i < findings.size(); ++i) {
      std::string fields;
      for (const std::string& field : findings[i].fields) fields += (fields.empty() ? "" : ", ") + JsonString(field);
      text += std::string(i ? "," : "") + "\n  {\"rule\": " + JsonString(findings[i].rule) + ", \"fields\": [" +
              fields + "], \"message\": " + JsonString(findings[i].Message(ctx.lang)) + "}";
    }
    std::fprintf(ctx.out, "%s%s]}\n", text.c_str(), findings.empty() ? "" : "\n");
  } else if (findings.empty()) {
    std::fprintf(ctx.out, "%s\n", ctx.T("参数没有矛盾", "參數沒有矛盾", "The parameters are consistent"));
  } else {
    for (const ParamFinding& finding : findings) std::fprintf(ctx.out, "%s\n", finding.Message(ctx.lang).c_str());
  }
  return findings.empty() ? kExitOk : kExitFailure;
}

int RunParams(CliContext& ctx) {
  ArgReader args(ctx.args, {"-o", "--output"});
  const std::vector<std::string>& words = args.Positional();
  if (words.empty()) return UsageError(ctx, UsageLine(ctx, "params read|write|show|diff|check"));
  const std::string& sub = words[0];
  if (sub != "read" && sub != "write" && sub != "show" && sub != "diff" && sub != "check")
    return UsageError(ctx, UnknownSubcommand(ctx, sub, {"read", "write", "show", "diff", "check"}));
  std::set<std::string> known;
  if (sub == "read") known = {"-o", "--output"};
  if (sub == "write") known = {"--factory", "--force"};
  if (sub == "show") known = {"--force"};
  if (sub == "check") known = {"--pack", "--force"};
  const std::vector<std::string> unknown = args.Unknown(known);
  if (!unknown.empty()) return UnknownOption(ctx, unknown.front(), {known.begin(), known.end()});
  if (!args.MissingValue().empty())
    return UsageError(ctx, ctx.T("选项 ", "選項 ", "option ") + args.MissingValue() +
                               ctx.T(" 需要一个文件名", " 需要一個檔名", " needs a FILE"));
  if (sub == "read") return Read(ctx, args);
  if (sub == "write") return Write(ctx, args);
  if (sub == "show") return Show(ctx, args);
  if (sub == "check") return Check(ctx, args);
  return Diff(ctx, args);
}

const bool registered = RegisterCommand(
    {"params", "read, write, show, compare and check the parameter set (params read|write|show|diff|check)", kUsage,
     RunParams});

}  // namespace
