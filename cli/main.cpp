// bmsctl: the command-line face of the BMS tools.  Global options are taken
// from anywhere on the line; the first other word names the command.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "base/afe_type.h"
#include "bms_version.h"
#include "cli/command.h"
#include "link/port_name.h"
#include "link/trace_link.h"
#include "platform/console.h"
#include "platform/file_path.h"
#include "platform/ini_file.h"
#include "platform/serial_port.h"

namespace {

const char kGlobalHelp[] =
    "Usage: bmsctl [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Service tool for battery packs with a BMS on a serial line.\n"
    "\n"
    "Options (the defaults come from the settings file):\n"
#ifdef _WIN32
    "  -p, --port COMn       serial port (COM3, com3 or \\\\.\\COM12)\n"
#else
    "  -p, --port DEV        serial device (/dev/ttyUSB0, a pseudo-terminal, or COMn)\n"
#endif
    "                        also -pDEV and --port=DEV\n"
    "  -b, --baud N          baud rate\n"
    "      --parity P        none, odd or even\n"
    "      --config FILE     settings file, which must exist (default: Comfig.ini\n"
    "                        beside bmsctl, or in the user's configuration folder)\n"
    "      --afe N           AFE family 0..5 (0 AFE_TI_BQ76XX, 1 AFE_O2_3717,\n"
    "                        2 AFE_NUVOTON, 3 AFE_SH309, 4 AFE_SH303, 5 AFE_DC10XX)\n"
    "      --rtc             also read the BMS clock\n"
    "      --lang L          language of messages: en, zh-CN or zh-TW (default:\n"
    "                        that of LC_ALL, LC_MESSAGES or LANG, else en)\n"
    "      --json            machine-readable output\n"
    "      --trace           print every frame sent and received on standard error\n"
    "  -h, --help            this help; COMMAND --help for a command's own\n"
    "      --version         show the version\n"
    "\n"
    "Exit status: 0 success, 1 the BMS or the port failed, 2 bad usage or input file.\n"
    "\n"
    "Commands:\n";

// The refusal of a --port text that names no COM port, with the ports
// that open now.
std::string NotAComPort(const CliContext& ctx, const std::string& port) {
  std::string opening;
  for (const std::string& device : ListSerialPorts())
    opening += (opening.empty() ? "" : ", ") + PortNameForDevice(device);
  return "--port: '" + port + "' " + ctx.T("不是COM口。", "不是COM口。", "is not a COM port. ") +
         (opening.empty()
              ? ctx.T("现在没有可以打开的COM口。", "現在沒有可以打開的COM口。", "No COM port can be opened now.")
              : ctx.T("可以打开的COM口：", "可以打開的COM口：", "COM ports that open: ") + opening);
}

void PrintGlobalHelp(FILE* out) {
  std::fputs(kGlobalHelp, out);
  for (const CommandSpec& c : Commands()) std::fprintf(out, "  %-12s %s\n", c.name.c_str(), c.summary.c_str());
}

// Takes the language of the run into `ctx`, then refuses, in that language,
// an option without its value or an unknown one.  Returns kExitOk to go on,
// else the exit status of the usage error it has printed.
int CheckGlobalOptions(const GlobalOptions& options, CliContext& ctx) {
  if (!options.lang.empty()) {
    const std::string& lang = options.lang;
    if (lang == "en") ctx.lang = kLangEnglish;
    else if (lang == "zh-CN") ctx.lang = kLangSimplified;
    else if (lang == "zh-TW") ctx.lang = kLangTraditional;
    else
      return UsageError(
          ctx, ctx.T("--lang 只能是 en、zh-CN 或 zh-TW，不能是 '", "--lang 只能是 en、zh-CN 或 zh-TW，不能是 '",
                     "--lang takes en, zh-CN or zh-TW, not '") +
                   lang + "'");
  }
  if (!options.missingValue.empty()) return MissingValueError(ctx, options.missingValue);
  if (!options.unknownOption.empty()) return UnknownOption(ctx, options.unknownOption);
  return kExitOk;
}

// The settings of this run: the settings file, then --port, --baud,
// --parity, --afe and --rtc.  Returns kExitOk, or the status of a usage
// error it has printed.
int LoadRunSettings(const GlobalOptions& options, CliContext& ctx) {
  ctx.configPath = options.configPath;
  if (ctx.configPath.empty()) {
    ctx.configPath = DefaultSettingsPath();
  } else if (std::error_code error; !std::filesystem::is_regular_file(PathFromUtf8(ctx.configPath), error)) {
    // A settings file named on the command line must exist: a typo would
    // otherwise run with the defaults.
    return UsageError(
        ctx, std::string(ctx.T("找不到设置文件 ", "找不到設定檔 ", "no such settings file ")) + ctx.configPath);
  }
  ctx.settings = LoadSerialSettings(ctx.configPath);
  const std::string& port = options.port;
  if (!port.empty() && !UsePortForThisRun(ctx.settings, port)) return UsageError(ctx, NotAComPort(ctx, port));
  if (const std::string& baud = options.baud; !baud.empty()) {
    auto value = ParseNumber(baud, 4000000);
    if (!value || *value == 0)
      return UsageError(ctx, ctx.T("--baud 需要一个正整数，不能是 '", "--baud 需要一個正整數，不能是 '",
                                   "--baud takes a positive number, not '") +
                                 baud + "'");
    ctx.settings.baudRate = static_cast<int>(*value);
  }
  if (const std::string& parity = options.parity; !parity.empty()) {
    if (parity == "none") ctx.settings.parityIndex = 0;
    else if (parity == "odd") ctx.settings.parityIndex = 1;
    else if (parity == "even") ctx.settings.parityIndex = 2;
    else
      return UsageError(
          ctx, ctx.T("--parity 只能是 none、odd 或 even，不能是 '", "--parity 只能是 none、odd 或 even，不能是 '",
                     "--parity takes none, odd or even, not '") +
                   parity + "'");
  }
  if (const std::string& afe = options.afe; !afe.empty()) {
    auto value = ParseNumber(afe, 5);
    if (!value)
      return UsageError(ctx, ctx.T("--afe 需要 0 到 5 之间的数字，不能是 '", "--afe 需要 0 到 5 之間的數字，不能是 '",
                                   "--afe takes a number from 0 to 5, not '") +
                                 afe + "'");
    ctx.afe = static_cast<uint8_t>(*value);
  }
  AfeType = ctx.afe;
  if (options.rtc) ctx.settings.rtc = 1;
  return kExitOk;
}

}  // namespace

int RunBmsctl(const std::vector<std::string>& arguments) {
  const GlobalOptions options = ParseGlobalOptions(arguments);
  if (options.version) {
    PrintVersion("bmsctl");
    return kExitOk;
  }
  CliContext ctx;
  ctx.lang = UserLanguage();
  ctx.json = options.json;
  ctx.trace = options.trace;
  if (int status = CheckGlobalOptions(options, ctx); status != kExitOk) return status;

  if (options.words.empty()) {
    PrintGlobalHelp(options.help ? stdout : stderr);
    return options.help ? kExitOk : kExitUsage;
  }
  const std::string& commandName = options.words.front();
  const CommandSpec* command = nullptr;
  for (const CommandSpec& c : Commands())
    if (c.name == commandName) command = &c;
  if (!command) {
    std::vector<std::string> names;
    for (const CommandSpec& c : Commands()) names.push_back(c.name);
    return UsageError(ctx, std::string(ctx.T("未知命令 '", "未知命令 '", "unknown command '")) + commandName + "'" +
                               DidYouMean(ctx, commandName, names) + " (bmsctl --help)");
  }
  if (options.help) {
    std::fputs(command->usage.c_str(), stdout);
    return kExitOk;
  }
  ctx.command = commandName;
  UiLanguage = ctx.lang;
  if (int status = LoadRunSettings(options, ctx); status != kExitOk) return status;

  ctx.makePort = [&ctx]() -> std::unique_ptr<SerialLine> {
    std::unique_ptr<SerialLine> port = std::make_unique<SerialPort>();
    if (ctx.trace) port = std::make_unique<TraceLink>(std::move(port), ctx.err);
    return port;
  };
  WatchLines(ctx);
  ctx.args.assign(options.words.begin() + 1, options.words.end());
  const int result = command->run(ctx);
  if (result == kExitFailure) TellLastCause(ctx);
  return result;
}

int main(int argc, char** argv) {
  // A path or a conversion that fails deep inside a command ends the command
  // with a message, never with an uncaught exception.
  try {
    UseUtf8Console();
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
    return RunBmsctl(arguments);
  } catch (const std::filesystem::filesystem_error& error) {
    std::fprintf(stderr, "bmsctl: %s: %s\n", Tr("无法打开文件", "無法打開檔案", "cannot open"),
                 Utf8FromPath(error.path1()).c_str());
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bmsctl: %s\n", error.what());
    return kExitFailure;
  }
}
