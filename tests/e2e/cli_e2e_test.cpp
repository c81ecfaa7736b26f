// bmsctl's global options against a bms-sim process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "platform/serial_port.h"
#include "tests/support/sim_process.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A settings file without a port.
std::string EmptySettings() {
  // Callers share this path. Each call truncates and rewrites the file with the same text, so
  // repeated use within a test does no harm.
  const std::string path = testing::TempDir() + "/empty-Comfig.ini";
  std::ofstream(path) << "[SerilSet]\n";
  return path;
}

// Sets the locale variables for bmsctl's language and restores them after.
class ScopedLocale {
 public:
  // Clears all three variables before setting LANG, since LC_ALL and LC_MESSAGES take precedence
  // over it and would otherwise hide the language under test. A null lang leaves all of them
  // unset.
  explicit ScopedLocale(const char* lang) {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      // Copies the value before unsetenv, which may invalidate the pointer from getenv. The
      // optional tells an unset variable from an empty one, so the destructor restores either
      // exactly.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    if (lang) setenv("LANG", lang, 1);
  }
  ~ScopedLocale() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // Holding the names as plain pointers is fine because they point to string literals.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(CliE2e, TraceShowsEveryFrameOnStandardError) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // The traced read must print the same standard output as an untraced one, so scripts that parse
  // it are unaffected by --trace.
  CommandResult r =
      RunBmsctl({"--config", sim.dir() + "/Comfig.ini", "--port", sim.Port(), "--trace", "reg", "read", "0x10"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "0x10 = 0x03E8 (1000)\n") << "the trace stays off standard output";
  EXPECT_NE(r.err.find("TX DD A5 10 00 FF F0 77"), std::string::npos) << r.err;
  // Only the start of the answer is matched; the request above is matched as a complete frame.
  EXPECT_NE(r.err.find("RX DD 10 00 02"), std::string::npos) << r.err;
}

TEST(CliE2e, PortComesFromTheSettingsFile) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string config = sim.dir() + "/Comfig.ini";
  // The temporary stream closes at the end of the statement, so the settings are on disk before
  // bmsctl starts.
  std::ofstream(config) << "[SerilSet]\nCommPortNum=0\nCommPortPath=" << sim.Port() << "\nBaudRate=19200\n";
  // No --port here, so the answer proves the path came from the file. The register is given in
  // decimal: 16 is the 0x10 read in the trace test, with the same value 1000.
  CommandResult r = RunBmsctl({"--config", config, "--json", "reg", "read", "16"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"register\": 16, \"value\": 1000}\n");
}

TEST(CliE2e, BadUsageExitsTwoAndNamesTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"frobnicate"}, "unknown command"},
      {{"stauts"}, "unknown command 'stauts'; did you mean status?"},
      {{"--jsn", "status"}, "unknown option --jsn; did you mean --json?"},
      {{"status", "--rtcc"}, "unknown option --rtcc; did you mean --rtc?"},
      {{"--frobnicate", "status"}, "unknown option --frobnicate (bmsctl --help)"},
      {{"--config", "/nonexistent/Comfig.ini", "status"}, "no such settings file /nonexistent/Comfig.ini"},
      {{"--baud", "0", "reg", "read", "1"}, "--baud"},
      {{"--parity", "mark", "reg", "read", "1"}, "--parity"},
      {{"--lang", "fr", "reg", "read", "1"}, "--lang"},
      {{"--afe", "6", "reg", "read", "1"}, "--afe"},
      {{"reg", "read", "0x100"}, "REG"},
      {{"reg", "write", "1"}, "unknown reg command 'write'"},
      {{"reg", "read"}, "usage"},
  };
  for (const Case& c : cases) {
    // No simulator runs and most cases name no port: the mistakes must be caught before a port
    // matters. A missing port would exit with 1, not 2.
    CommandResult r = RunBmsctl(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(CliE2e, UsageErrorsSpeakTheLanguageOfTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string english;  // what the English run says
    std::string near;     // the word a did-you-mean names; empty when none
  } cases[] = {
      {{"monitor", "--intervall", "1"}, "unknown option --intervall; did you mean --interval?", "--interval"},
      {{"calib", "cells", "--cel", "1=3300"}, "unknown option --cel; did you mean --cell?", "--cell"},
      {{"params", "reed"}, "unknown params command 'reed'; did you mean read?", "read"},
      {{"log", "sumary", "x.xls"}, "unknown log command 'sumary'; did you mean summary?", "summary"},
      {{"resist", "wrte", "1=2"}, "unknown resist command 'wrte'; did you mean write?", "write"},
      {{"monitor", "--count"}, "option --count needs a value", ""},
      {{"status", "--baud"}, "option --baud needs a value", ""},
      {{"monitor", "--interval", "0"}, "--interval takes seconds from 0.1 to 3600, not '0'", ""},
      {{"reg", "read", "0x1zz"}, "REG must be a register number 0..255", ""},
      {{"flash", "fw.hex", "--chip", "STM9"}, "unknown chip 'STM9'", ""},
  };
  // Words of the English messages that a Chinese run must not show.
  const char* englishWords[] = {"unknown", "did you mean", "option ", "needs", "takes", "must", "usage", "see "};
  // Each mistake runs twice, in English and in Chinese, so a message left untranslated shows up as
  // an English word in the second run.
  for (const Case& c : cases) {
    const std::string what = c.args[0] + " " + c.args[1];
    // The language must stay at index 3, because the second run replaces just that element.
    std::vector<std::string> args = {"--config", EmptySettings(), "--lang", "en"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult en = RunBmsctl(args);
    EXPECT_EQ(en.exitCode, 2) << what;
    EXPECT_TRUE(Contains(en.err, "bmsctl: " + c.english)) << what << ": " << en.err;

    args[3] = "zh-CN";
    CommandResult zh = RunBmsctl(args);
    EXPECT_EQ(zh.exitCode, 2) << what;
    // Looks for a byte of 0xE4 or more, the UTF-8 lead byte at which the main block of Chinese
    // characters begins (U+4E00 is E4 B8 80). Without the cast, a signed char would make such
    // bytes negative and the test would never match.
    EXPECT_TRUE(
        std::any_of(zh.err.begin(), zh.err.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0xE4; }))
        << what << " has no Chinese: " << zh.err;
    for (const char* word : englishWords) EXPECT_FALSE(Contains(zh.err, word)) << what << ": " << zh.err;
    // The suggested word itself stays untranslated inside the Chinese sentence, for example
    // --interval. Cases with an empty word expect no suggestion and skip this check.
    if (!c.near.empty()) {
      EXPECT_TRUE(Contains(zh.err, "您是想用 " + c.near + "?")) << what << ": " << zh.err;
    }
  }
}

TEST(CliE2e, NoPortConfiguredFailsWithAHint) {
  CommandResult r = RunBmsctl({"--config", EmptySettings(), "reg", "read", "0x10"});
  // A missing port is a failed run, not bad usage, so the exit code is 1 rather than 2.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("There is no valid COM port"), std::string::npos) << r.err;
}

TEST(CliE2e, PortOptionForms) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string config = sim.dir() + "/Comfig.ini";
  std::ofstream(config) << "[SerilSet]\nCommPortPath=" << sim.Port() << "\n";  // the path alone names the port
  // Covers the long option joined by an equals sign, the short option with its value attached, and
  // no option at all, where the settings file supplies the port.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--config", config, "--port=" + sim.Port(), "reg", "read", "0x10"},
        std::vector<std::string>{"--config", config, "-p" + sim.Port(), "reg", "read", "0x10"},
        std::vector<std::string>{"--config", config, "reg", "read", "0x10"}}) {
    CommandResult r = RunBmsctl(args);
    EXPECT_EQ(r.exitCode, 0) << args[2] << ": " << r.err;
    EXPECT_EQ(r.out, "0x10 = 0x03E8 (1000)\n") << args[2];
  }
}

TEST(CliE2e, PortFailuresSayWhyAndWhatToDo) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // A file that exists but is no terminal, to tell "not a serial device" apart from "no such
  // device".
  const std::string plainFile = sim.dir() + "/not-a-tty";
  std::ofstream(plainFile) << "x";
  SerialPort holder;  // another program holding the simulator's terminal
  // The busy cases depend on this open succeeding. The holder keeps the port until the test ends,
  // so the JSON run after the loop finds it busy too.
  ASSERT_TRUE(holder.Open(sim.Port(), 9600, 0));

  struct Case {
    std::string port, lang;
    std::vector<std::string> says;
  } cases[] = {
      {sim.dir() + "/ttyUSB7",
       "en",
       {"bmsctl: Open Commport error: " + sim.dir() + "/ttyUSB7\n",
        "  cause: no such device (No such file or directory)\n", "  what to do: check that the adapter is plugged in"}},
      {sim.dir() + "/ttyUSB7",
       "zh-CN",
       {"bmsctl: 打开通讯口错误: ", "  原因：找不到该设备", "  处理：请检查串口线是否已插好"}},
      {plainFile, "en", {"cause: not a serial device", "bmsctl ports lists them"}},
      {sim.Port(), "en", {"cause: the port is held by another program (Device or resource busy)", "close the program"}},
      {sim.Port(), "zh-TW", {"打開通訊口錯誤", "原因：串口已被其他程式佔用", "處理：關閉佔用該串口的程式"}},
  };
  for (const Case& c : cases) {
    // Both commands must explain a failed open in the same way; reg also needs its subcommand and
    // register, added below, or it would stop at a usage error.
    for (const char* command : {"status", "reg"}) {
      std::vector<std::string> args = {"--config", sim.dir() + "/Comfig.ini", "--port", c.port, "--lang", c.lang,
                                       command};
      if (std::string(command) == "reg") args.insert(args.end(), {"read", "0x10"});
      CommandResult r = RunBmsctl(args);
      EXPECT_EQ(r.exitCode, 1) << command << " " << c.port;
      for (const std::string& part : c.says) EXPECT_TRUE(Contains(r.err, part)) << part << " in:\n" << r.err;
    }
  }
  // --json carries the cause as fields.
  CommandResult r =
      RunBmsctl({"--config", sim.dir() + "/Comfig.ini", "--port", sim.Port(), "--json", "reg", "read", "1"});
  // With --json the explanation goes to standard output, but the exit code still signals the
  // failure. The expected text breaks off inside the hint, leaving the rest of its wording open.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.out,
                       "{\"linkState\": 1, \"error\": \"Open Commport error\", \"cause\": \"busy\", "
                       "\"causeText\": \"the port is held by another program\", \"systemText\": "
                       "\"Device or resource busy\", \"hint\": \"close the program"))
      << r.out;
}

TEST(CliE2e, LanguageFollowsTheLocale) {
  // Hong Kong gets the traditional characters like Taiwan, and a locale without a translation
  // falls back to English, as does having no locale at all.
  struct Case {
    const char* lang;
    const char* says;
  } cases[] = {
      {"zh_CN.UTF-8", "无有效COM口"},          {"zh_TW.UTF-8", "無有效COM口"},
      {"zh_HK.UTF-8", "無有效COM口"},          {"de_DE.UTF-8", "There is no valid COM port"},
      {nullptr, "There is no valid COM port"},
  };
  for (const Case& c : cases) {
    // Lives for one iteration, so the variables are restored before the next case sets its own.
    ScopedLocale locale(c.lang);
    // The missing port serves as a probe for the language: its message appears without a
    // simulator.
    CommandResult r = RunBmsctl({"--config", EmptySettings(), "status"});
    // Streaming a null char pointer is undefined, so the case without a locale prints a substitute
    // text.
    EXPECT_TRUE(Contains(r.err, c.says)) << (c.lang ? c.lang : "no LANG") << ": " << r.err;
  }
  // --lang wins over the locale.
  ScopedLocale locale("zh_CN.UTF-8");
  // The unknown option comes after --lang, and its error must already be in the chosen language
  // although parsing fails.
  CommandResult r = RunBmsctl({"--lang", "en", "--bogus"});
  EXPECT_TRUE(Contains(r.err, "unknown option --bogus")) << r.err;
}
