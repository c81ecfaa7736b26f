// bmsctl's global options: where they may stand, how values attach, and
// what is left for the command.
#include <gtest/gtest.h>

#include "cli/global_options.h"

namespace {

using Words = std::vector<std::string>;

TEST(CliOptions, ValuesAndFlagsFromAnywhere) {
  struct Row {
    Words line;
    GlobalOptions expected;
  };
  const auto with = [](auto set) {
    GlobalOptions o;
    set(o);
    return o;
  };
  const Row rows[] = {
      {{"-p", "/dev/ttyUSB0", "status"}, with([](auto& o) { o.port = "/dev/ttyUSB0", o.words = {"status"}; })},
      {{"-pCOM3", "status"}, with([](auto& o) { o.port = "COM3", o.words = {"status"}; })},
      {{"--port=COM4", "-b9600", "status"},
       with([](auto& o) { o.port = "COM4", o.baud = "9600", o.words = {"status"}; })},
      {{"reg", "read", "--json", "0x10", "--baud", "19200"}, with([](auto& o) {
         o.json = true, o.baud = "19200", o.words = {"reg", "read", "0x10"};
       })},
      {{"--config", "a.ini", "--config", "b.ini", "status"},
       with([](auto& o) { o.configPath = "b.ini", o.words = {"status"}; })},  // the last one counts
      {{"--parity", "even", "--afe", "3", "--lang", "zh-TW", "--rtc", "--trace", "status"}, with([](auto& o) {
         o.parity = "even", o.afe = "3", o.lang = "zh-TW", o.rtc = o.trace = true, o.words = {"status"};
       })},
      {{"params", "--help"}, with([](auto& o) { o.help = true, o.words = {"params"}; })},
      {{"-h"}, with([](auto& o) { o.help = true; })},
      // A value may start with '-' and may be empty.
      {{"--port", "-x", "status"}, with([](auto& o) { o.port = "-x", o.words = {"status"}; })},
      {{"--port=", "status"}, with([](auto& o) { o.words = {"status"}; })},
      // After the command an unknown option is the command's own.
      {{"--bogus", "--other", "status"}, with([](auto& o) { o.unknownOption = "--bogus", o.words = {"status"}; })},
      {{"--bogus=1", "status"}, with([](auto& o) { o.unknownOption = "--bogus", o.words = {"status"}; })},
      {{"params", "read", "-o", "x.txt"}, with([](auto& o) {
         o.words = {"params", "read", "-o", "x.txt"};
       })},
      {{"-", "status"}, with([](auto& o) {
         o.words = {"-", "status"};
       })},
      // A valued option at the end; the words before it still count.
      {{"status", "--lang"}, with([](auto& o) { o.missingValue = "--lang", o.words = {"status"}; })},
      // --version ends the reading: nothing after it counts.
      {{"--json", "--version", "--lang"}, with([](auto& o) { o.json = o.version = true; })},
      {{"--port", "--version"}, with([](auto& o) { o.port = "--version"; })},
      {{}, GlobalOptions{}},
  };
  for (const Row& row : rows) {
    const GlobalOptions got = ParseGlobalOptions(row.line);
    const GlobalOptions& want = row.expected;
    std::string line;
    for (const std::string& word : row.line) line += word + " ";
    EXPECT_EQ(got.port, want.port) << line;
    EXPECT_EQ(got.baud, want.baud) << line;
    EXPECT_EQ(got.parity, want.parity) << line;
    EXPECT_EQ(got.configPath, want.configPath) << line;
    EXPECT_EQ(got.afe, want.afe) << line;
    EXPECT_EQ(got.lang, want.lang) << line;
    EXPECT_EQ(got.rtc, want.rtc) << line;
    EXPECT_EQ(got.json, want.json) << line;
    EXPECT_EQ(got.trace, want.trace) << line;
    EXPECT_EQ(got.help, want.help) << line;
    EXPECT_EQ(got.version, want.version) << line;
    EXPECT_EQ(got.unknownOption, want.unknownOption) << line;
    EXPECT_EQ(got.missingValue, want.missingValue) << line;
    EXPECT_EQ(got.words, want.words) << line;
  }
}

}  // namespace
