// bmsctl flash FILE --chip CHIP: loads a firmware file with the chip's loader
// and downloads it through the chip's bootloader, with a progress bar.
// bmsctl convert FILE.hex: writes the raw image FILE.hex1.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/port_claim.h"
#include "cli/args.h"
#include "cli/command.h"
#include "cli/progress_bar.h"
#include "platform/console.h"
#include "upgrade/aa55_settings.h"
#include "upgrade/download_worker.h"
#include "upgrade/file_bytes.h"
#include "upgrade/upgrade_messages.h"

namespace {

const char kFlashUsage[] =
    "Usage: bmsctl flash FILE --chip CHIP [--boot-baud 9600|19200|38400]\n"
    "                   [--aa55-wake HEX8] [--aa55-answer HEX12] [--old-chip-numbers]\n"
    "\n"
    "Loads the firmware FILE as the chip's bootloader expects it, then wakes the\n"
    "bootloader on the configured port and sends the image block by block.\n"
    "Nothing is sent unless the whole file was read correctly and fits the chip.\n"
    "\n"
    "  --chip CHIP        the target chip: its number in the upgrade window's list,\n"
    "                     its name (case ignored) or both, as 3.STM8-NEW-BOOTLOADER:\n"
    "                       1 AVR                  HEX 0x0000-0x77FF, BB-SUM\n"
    "                       2 STM8                 HEX 0x8800-0x17FFF, BB-SUM\n"
    "                       3 STM8-NEW-BOOTLOADER  HEX 0x8800-0x17FFF, BB-CRC\n"
    "                       4 STM8-PLX             raw image (see convert), EB\n"
    "                       5 HC32-136             HEX 0x1000-0xFFFF, BB-CRC\n"
    "                       6 STM8-WMQ             raw image, AA55\n"
    "                       7 NANO100SD3BN         HEX 0x0000-0xF7FF, BB-CRC\n"
    "                       8 HC32-136_SLAVE       SLAVE HEX 0x1000-0xFFFF, BB-CRC\n"
    "                       9 NANO100_SLAVE        SLAVE HEX 0x0000-0xF7FF, BB-CRC\n"
    "                      10 HC32L072             HEX 0x2000-0x1F7FF, BB-CRC\n"
    "                      11 STM32                listed, not supported\n"
    "  --old-chip-numbers read a numeric --chip the way earlier bmsctl did, counting\n"
    "                     from 0 (0 AVR ... 9 HC32L072).  Deprecated: kept for\n"
    "                     this release only; use the list numbers above.\n"
    "  --boot-baud N      the BB bootloaders' baud rate: 9600, 19200 or 38400\n"
    "                     (default 38400); EB and AA55 always use 9600\n"
    "  --aa55-wake HEX8   AA55 wake-up code sent after A5 A5 (8 hex digits)\n"
    "  --aa55-answer HEX12\n"
    "                     the AA55 bootloader's 6-byte wake-up answer\n"
    "                     Both default to section [Aa55Boot] of the settings\n"
    "                     file (WakeCode, WakeAnswer), else 55AA5AA5 and\n"
    "                     A5A555AA5AA5; use your bootloader's values.\n"
    "\n"
    "The port, its baud rate and parity (used to wake the bootloader) come from\n"
    "the global options or the settings file.  Progress, the block number and the\n"
    "elapsed seconds go to standard error; the result to standard output.\n"
    "Exit status: 0 only for \"Upgrade success!\", 1 when the download failed,\n"
    "2 for bad usage or a file that cannot be sent to the chip.\n";

const char kConvertUsage[] =
    "Usage: bmsctl convert FILE.hex\n"
    "\n"
    "Converts an STM8 Intel HEX file into the raw image that the STM8-PLX\n"
    "bootloader takes: the application area from 0x8800 on (the bootloader's\n"
    "0x8000..0x87FF is left out), gaps filled with 0xFF, whole 128-byte blocks.\n"
    "Writes FILE.hex1 next to the input and prints its path.\n";

// The latest progress of a running download, shared with the worker thread.
class ProgressBoard {
 public:
  void Update(const UpgradeProgress& p) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_ = p;
    changed_ = true;
    cv_.notify_all();
  }
  void Finish(UpgradeResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    done_ = true;
    cv_.notify_all();
  }
  // Waits up to `timeout` for news; returns false once the download is over.
  bool Wait(std::chrono::milliseconds timeout, UpgradeProgress& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return changed_ || done_; });
    changed_ = false;
    out = progress_;
    return !done_;
  }
  UpgradeResult Result() {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  UpgradeProgress progress_;
  UpgradeResult result_ = kUpgradeFailed;
  bool changed_ = false;
  bool done_ = false;
};

const char* StageName(BootStage stage) {
  switch (stage) {
    case BootStage::kOpen: return "open";
    case BootStage::kWakeup: return "wakeup";
    case BootStage::kHandshake: return "handshake";
    case BootStage::kBlocks: return "blocks";
    case BootStage::kEnd: return "end";
    case BootStage::kVerify: return "verify";
    case BootStage::kDone: return "done";
  }
  return "";
}

const std::set<std::string> kFlashValued = {"--chip", "--boot-baud", "--aa55-wake", "--aa55-answer"};
const std::set<std::string> kFlashOptions = {"--chip", "--boot-baud", "--aa55-wake", "--aa55-answer",
                                             "--old-chip-numbers"};

// The chip of --chip: the list's numbers, or with --old-chip-numbers the
// 0-based numbers of earlier bmsctl versions (with a note that they are going away).
std::optional<int> ReadChip(CliContext& ctx, const ArgReader& args) {
  const std::string text = args.Value("--chip");
  if (!args.Flag("--old-chip-numbers")) {
    std::optional<int> chip = ParseChipName(text);
    // For the release that changes the numbering, a bare number says which
    // chip it now means, so that an old script cannot pick another chip unseen.
    if (chip && ParseOldChipIndex(text) && ParseOldChipIndex(text) != chip)
      std::fprintf(ctx.err,
                   ctx.T("注意：--chip %s 按升级窗口列表编号，即 %s（旧版本从 0 编号；本版本可用 "
                         "--old-chip-numbers 沿用旧编号）\n",
                         "注意：--chip %s 按升級視窗清單編號，即 %s（舊版本從 0 編號；本版本可用 "
                         "--old-chip-numbers 沿用舊編號）\n",
                         "note: --chip %s is numbered as in the upgrade window's list: %s (earlier bmsctl counted "
                         "from 0; --old-chip-numbers keeps that for this release)\n"),
                   text.c_str(), ChipListText(*chip));
    return chip;
  }
  std::optional<int> chip = ParseOldChipIndex(text);
  if (!chip) return ParseChipName(text);  // a name means the same either way
  std::fprintf(ctx.err,
               ctx.T("注意：--old-chip-numbers 已弃用，下一版本将移除；--chip %s（旧编号）即 --chip %d（%s）\n",
                     "注意：--old-chip-numbers 已棄用，下一版本將移除；--chip %s（舊編號）即 --chip %d（%s）\n",
                     "note: --old-chip-numbers is deprecated and goes in the next release; old --chip %s is "
                     "--chip %d (%s)\n"),
               text.c_str(), ChipListNumber(*chip), ChipListText(*chip));
  return chip;
}

// The job from the options; returns a usage error code or -1 when all is well.
int ReadFlashOptions(CliContext& ctx, const ArgReader& args, int& chip, UpgradeJob& job) {
  if (auto unknown = args.Unknown(kFlashOptions); !unknown.empty())
    return UnknownOption(ctx, unknown.front(), {kFlashOptions.begin(), kFlashOptions.end()});
  if (!args.MissingValue().empty()) return MissingValueError(ctx, args.MissingValue());
  if (args.Positional().size() != 1) return UsageError(ctx, UsageLine(ctx, "flash FILE --chip CHIP"));
  const char* seeList = ctx.T("（芯片列表见 bmsctl flash --help）", "（晶片列表見 bmsctl flash --help）",
                              " (see bmsctl flash --help for the list)");
  if (!args.Has("--chip"))
    return UsageError(ctx, ctx.T("缺少 --chip", "缺少 --chip", "--chip is required") + std::string(seeList));
  auto parsed = ReadChip(ctx, args);
  if (!parsed)
    return UsageError(ctx, ctx.T("未知芯片 '", "未知晶片 '", "unknown chip '") + args.Value("--chip") + "'" + seeList);
  chip = *parsed;
  job.chip = static_cast<ChipType>(chip);
  job.upgradeBaudIndex =
      UpgradeBaudIndex(args.Value("--boot-baud", std::to_string(kUpgradeBaudRates[kDefaultUpgradeBaudIndex])));
  if (job.upgradeBaudIndex < 0)
    return UsageError(ctx, ctx.T("--boot-baud 只能是 9600、19200 或 38400", "--boot-baud 只能是 9600、19200 或 38400",
                                 "--boot-baud takes 9600, 19200 or 38400"));
  job.aa55 = LoadAa55Settings(ctx.configPath);
  if (args.Has("--aa55-wake")) {
    auto code = ParseWakeCode(args.Value("--aa55-wake"));
    if (!code)
      return UsageError(
          ctx, ctx.T("--aa55-wake 需要 8 位十六进制数字（4 字节）", "--aa55-wake 需要 8 位十六進位數字（4 位元組）",
                     "--aa55-wake takes 8 hexadecimal digits (4 bytes)"));
    job.aa55.wakeCode = *code;
  }
  if (args.Has("--aa55-answer")) {
    auto answer = ParseWakeAnswer(args.Value("--aa55-answer"));
    if (!answer)
      return UsageError(ctx, ctx.T("--aa55-answer 需要 12 位十六进制数字（6 字节）",
                                   "--aa55-answer 需要 12 位十六進位數字（6 位元組）",
                                   "--aa55-answer takes 12 hexadecimal digits (6 bytes)"));
    job.aa55.wakeAnswer = *answer;
  }
  job.serial = ctx.settings;
  return -1;
}

// Runs the download on the worker and shows its progress until it reports;
// `last` is where it ended.
UpgradeResult RunWithProgress(CliContext& ctx, UpgradeJob job, bool& started, UpgradeProgress& last) {
  ProgressBoard board;
  ProgressBar bar(ctx.err, "", ProgressBar::InLog::kLinePerPercent);
  const char* block = ctx.T("块", "塊", "block");
  job.onProgress = [&board](const UpgradeProgress& p) { board.Update(p); };
  job.onStage = [&board](const UpgradeProgress& p) { board.Update(p); };
  const auto start = std::chrono::steady_clock::now();
  started = TryStartDownload([&ctx] { return ctx.makePort(); }, std::move(job),
                             [&board](UpgradeResult r, const LinkProblem&) { board.Finish(r); });
  if (!started) return kUpgradeFailed;
  UpgradeProgress p;
  auto elapsed = [&] {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  };
  auto draw = [&](bool final) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "%s %u/%u  %4ld S", block, p.blocksDone, p.blockCount, elapsed());
    bar.Draw(p.percent, detail, final);
  };
  while (board.Wait(std::chrono::seconds(1), p)) draw(false);
  draw(true);
  JoinCurrentWorker();
  last = p;
  return board.Result();
}

int RunFlash(CliContext& ctx) {
  ArgReader args(ctx.args, kFlashValued);
  int chip = -1;
  UpgradeJob job;
  if (int code = ReadFlashOptions(ctx, args, chip, job); code >= 0) return code;

  const ChipProfile* profile = FindChipProfile(chip);
  if (!profile) return UsageError(ctx, ChipNotSupportedMessage(ctx.lang));
  const std::string& path = args.Positional().front();
  auto image = std::make_shared<FirmwareImage>();
  const LoadResult loaded = LoadImageForChip(path, *profile, *image);
  const bool fits = ImageFitsChip(*image, *profile);
  if (const char* message = LoadOutcomeMessage(loaded, fits, ctx.lang)) {
    const std::string area = HexAreaNote(path, *profile, loaded, fits, ctx.lang);
    return UsageError(
        ctx, std::string(message) + " (" + path + ", " + profile->listText + ")" + (area.empty() ? "" : "\n" + area));
  }
  job.image = image;

  if (ctx.PortDevice().empty()) return NoPortFailure(ctx);
  std::fprintf(ctx.err,
               ctx.T("%s: %u 块写入 %s，串口 %s\n", "%s: %u 塊寫入 %s，串口 %s\n", "%s: %u blocks to %s on %s\n"),
               path.c_str(), image->blockCount, profile->listText, ctx.PortDevice().c_str());
  bool started = false;
  UpgradeProgress last;
  const UpgradeResult result = RunWithProgress(ctx, std::move(job), started, last);
  if (!started) return Failure(ctx, DownloadPortBusyMessage(ctx.lang));

  const char* message = UpgradeResultMessage(result, ctx.lang);
  const std::string cause = UpgradeStopCause(result, last, ctx.lang, profile->type);
  const std::string hint = UpgradeStopHint(result, last, ctx.lang, true);
  if (ctx.json) {
    std::fprintf(ctx.out,
                 "{\"result\": %d, \"message\": \"%s\", \"blocks\": %u, \"blocksDone\": %u, \"stage\": \"%s\", "
                 "\"cause\": \"%s\"}\n",
                 static_cast<int>(result), message, image->blockCount, last.blocksDone, StageName(last.stage),
                 cause.c_str());
  } else if (result == kUpgradeOk) {
    std::fprintf(ctx.out, "%s\n", message);
  }
  if (result == kUpgradeOk) return kExitOk;
  if (!ctx.json) {
    Failure(ctx, message);
    for (const std::string& line : {cause, hint})
      if (!line.empty()) std::fprintf(ctx.err, "  %s\n", line.c_str());
  }
  return kExitFailure;
}

int RunConvert(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  if (auto unknown = args.Unknown({}); !unknown.empty()) return UnknownOption(ctx, unknown.front());
  if (args.Positional().size() != 1) return UsageError(ctx, UsageLine(ctx, "convert FILE.hex"));
  const std::string& path = args.Positional().front();
  const std::string out = ConvertedPath(path);
  const LoadResult result = ConvertHexToBin(path);
  switch (result) {
    case LoadResult::kOk:
      std::fprintf(ctx.out, ctx.json ? "{\"written\": \"%s\"}\n" : "%s\n", out.c_str());
      return kExitOk;
    case LoadResult::kOpenError:
      // Either side may be the cause: say which.
      if (CheckRegularFile(path) != LoadResult::kOk) break;
      return Failure(ctx, ctx.T("无法创建 ", "無法建立 ", "cannot create ") + out +
                              ctx.T("（文件夹是否可写？）", "（資料夾是否可寫？）", " (is the folder writable?)"));
    case LoadResult::kWriteError:
      return Failure(ctx, ctx.T("无法写入 ", "無法寫入 ", "could not write ") + out +
                              ctx.T("（磁盘已满？）；未保留任何内容", "（磁碟已滿？）；未保留任何內容",
                                    " (is the disk full?); nothing was kept"));
    case LoadResult::kAddressMismatch:
      return UsageError(ctx, std::string(ChipMismatchMessage(ctx.lang)) + " (" + path +
                                 ctx.T(" 超出 STM8 应用区 0x8800..0x17FFF)", " 超出 STM8 應用區 0x8800..0x17FFF)",
                                       " reaches outside the STM8 application area 0x8800..0x17FFF)"));
    case LoadResult::kReadError:
    case LoadResult::kNoData:
    case LoadResult::kNotAFile: break;
  }
  return UsageError(ctx, std::string(LoadOutcomeMessage(result, true, ctx.lang)) + " (" + path + ")");
}

const bool registeredFlash = RegisterCommand(
    {"flash", "download firmware through the BMS's bootloader (flash FILE --chip CHIP)", kFlashUsage, RunFlash});
const bool registeredConvert =
    RegisterCommand({"convert", "turn an STM8 HEX file into an STM8-PLX raw image", kConvertUsage, RunConvert});

}  // namespace
