// bmsctl: the command-line face of the BMS tools.  Global options are taken
// from anywhere on the line; the first other word names the command.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>
#endif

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

bool IsGlobalValued(const std::string& word) {
  return std::find(kGlobalValuedOptions.begin(), kGlobalValuedOptions.end(), word) != kGlobalValuedOptions.end();
}

// Splits "--name=value" into name and value, and "-pDEV" / "-b9600" into
// the short option and its value.
bool SplitInline(const std::string& word, std::string& name, std::string& value) {
  if (word.size() > 2 && word[0] == '-' && word[1] != '-' && IsGlobalValued(word.substr(0, 2))) {
    name = word.substr(0, 2);
    value = word.substr(2);
    return true;
  }
  auto eq = word.find('=');
  if (word.rfind("--", 0) != 0 || eq == std::string::npos) return false;
  name = word.substr(0, eq);
  value = word.substr(eq + 1);
  return true;
}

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

}  // namespace

int RunBmsctl(int argc, char** argv) {
  CliContext ctx;
  ctx.lang = UserLanguage();
  std::vector<std::string> rest;
  std::string port, baud, parity, afe, lang;
  std::string unknownOption, missingValue;
  bool rtc = false, help = false;

  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    std::string name = word, value;
    bool inlineValue = SplitInline(word, name, value);
    if (IsGlobalValued(name)) {
      if (!inlineValue) {
        // Told once --lang is known.
        if (i + 1 >= argc) {
          missingValue = name;
          break;
        }
        value = argv[++i];
      }
      if (name == "-p" || name == "--port") port = value;
      else if (name == "-b" || name == "--baud") baud = value;
      else if (name == "--parity") parity = value;
      else if (name == "--config") ctx.configPath = value;
      else if (name == "--afe") afe = value;
      else if (name == "--lang") lang = value;
    } else if (word == "--rtc") {
      rtc = true;
    } else if (word == "--json") {
      ctx.json = true;
    } else if (word == "--trace") {
      ctx.trace = true;
    } else if (word == "-h" || word == "--help") {
      help = true;
    } else if (word == "--version") {
      PrintVersion("bmsctl");
      return kExitOk;
    } else if (rest.empty() && word.size() > 1 && word[0] == '-') {
      // Before the command every option is a global one.
      if (unknownOption.empty()) unknownOption = name;
    } else {
      rest.push_back(word);
    }
  }

  if (!lang.empty()) {
    if (lang == "en") ctx.lang = kLangEnglish;
    else if (lang == "zh-CN") ctx.lang = kLangSimplified;
    else if (lang == "zh-TW") ctx.lang = kLangTraditional;
    else
      return UsageError(
          ctx, ctx.T("--lang 只能是 en、zh-CN 或 zh-TW，不能是 '", "--lang 只能是 en、zh-CN 或 zh-TW，不能是 '",
                     "--lang takes en, zh-CN or zh-TW, not '") +
                   lang + "'");
  }
  if (!missingValue.empty()) return MissingValueError(ctx, missingValue);
  if (!unknownOption.empty()) return UnknownOption(ctx, unknownOption);

  if (rest.empty()) {
    PrintGlobalHelp(help ? stdout : stderr);
    return help ? kExitOk : kExitUsage;
  }
  const std::string commandName = rest.front();
  rest.erase(rest.begin());
  const CommandSpec* command = nullptr;
  for (const CommandSpec& c : Commands())
    if (c.name == commandName) command = &c;
  if (!command) {
    std::vector<std::string> names;
    for (const CommandSpec& c : Commands()) names.push_back(c.name);
    return UsageError(ctx, std::string(ctx.T("未知命令 '", "未知命令 '", "unknown command '")) + commandName + "'" +
                               DidYouMean(ctx, commandName, names) + " (bmsctl --help)");
  }
  if (help) {
    std::fputs(command->usage.c_str(), stdout);
    return kExitOk;
  }
  ctx.command = commandName;

  UiLanguage = ctx.lang;

  if (ctx.configPath.empty()) {
    ctx.configPath = DefaultSettingsPath();
  } else if (std::error_code error; !std::filesystem::is_regular_file(PathFromUtf8(ctx.configPath), error)) {
    // A settings file named on the command line must exist: a typo would
    // otherwise run with the defaults.
    return UsageError(
        ctx, std::string(ctx.T("找不到设置文件 ", "找不到設定檔 ", "no such settings file ")) + ctx.configPath);
  }
  ctx.settings = LoadSerialSettings(ctx.configPath);
  if (!port.empty() && !UsePortForThisRun(ctx.settings, port)) return UsageError(ctx, NotAComPort(ctx, port));
  if (!baud.empty()) {
    auto value = ParseNumber(baud, 4000000);
    if (!value || *value == 0)
      return UsageError(ctx, ctx.T("--baud 需要一个正整数，不能是 '", "--baud 需要一個正整數，不能是 '",
                                   "--baud takes a positive number, not '") +
                                 baud + "'");
    ctx.settings.baudRate = static_cast<int>(*value);
  }
  if (!parity.empty()) {
    if (parity == "none") ctx.settings.parityIndex = 0;
    else if (parity == "odd") ctx.settings.parityIndex = 1;
    else if (parity == "even") ctx.settings.parityIndex = 2;
    else
      return UsageError(
          ctx, ctx.T("--parity 只能是 none、odd 或 even，不能是 '", "--parity 只能是 none、odd 或 even，不能是 '",
                     "--parity takes none, odd or even, not '") +
                   parity + "'");
  }
  if (!afe.empty()) {
    auto value = ParseNumber(afe, 5);
    if (!value)
      return UsageError(ctx, ctx.T("--afe 需要 0 到 5 之间的数字，不能是 '", "--afe 需要 0 到 5 之間的數字，不能是 '",
                                   "--afe takes a number from 0 to 5, not '") +
                                 afe + "'");
    ctx.afe = static_cast<uint8_t>(*value);
  }
  AfeType = ctx.afe;
  if (rtc) ctx.settings.rtc = 1;

  ctx.makePort = [&ctx]() -> std::unique_ptr<SerialLine> {
    std::unique_ptr<SerialLine> port = std::make_unique<SerialPort>();
    if (ctx.trace) port = std::make_unique<TraceLink>(std::move(port), ctx.err);
    return port;
  };
  WatchLines(ctx);
  ctx.args = std::move(rest);
  const int result = command->run(ctx);
  if (result == kExitFailure) TellLastCause(ctx);
  return result;
}

#ifdef _WIN32
namespace {

// The arguments as UTF-8, from the UTF-16 command line: argv holds them in
// the ANSI code page, which cannot carry every file name.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
  }
  return arguments;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  // A path or a conversion that fails deep inside a command ends the command
  // with a message, never with an uncaught exception.
  try {
    UseUtf8Console();
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments = Utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return RunBmsctl(static_cast<int>(arguments.size()), pointers.data());
#else
    return RunBmsctl(argc, argv);
#endif
  } catch (const std::filesystem::filesystem_error& error) {
    std::fprintf(stderr, "bmsctl: %s: %s\n", Tr("无法打开文件", "無法打開檔案", "cannot open"),
                 Utf8FromPath(error.path1()).c_str());
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bmsctl: %s\n", error.what());
    return kExitFailure;
  }
}
