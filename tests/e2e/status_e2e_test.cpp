// bmsctl status and bmsctl monitor against a bms-sim process on a
// pseudo-terminal, through the real serial port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/gbk.h"
#include "tests/support/sim_process.h"

namespace {

std::vector<std::string> Global(const SimProcess& sim, std::vector<std::string> args) {
  std::vector<std::string> all = {"--config", sim.dir() + "/Comfig.ini", "--port", sim.Port()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The registers the BMS was asked for, in order ("0x03", ...).
std::vector<std::string> ReadsAsked(const SimProcess& sim) {
  std::vector<std::string> regs;
  for (const std::string& line : sim.LogLines()) {
    const size_t at = line.find(" read 0x");
    if (at != std::string::npos) regs.push_back(line.substr(at + 6, 4));
  }
  return regs;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(StatusE2e, JsonHoldsTheRawRecord) {
  SimProcess sim({"--cells", "8", "--sensors", "3", "--basic-form", "32"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = RunBmsctl(Global(sim, {"--json", "status"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadsAsked(sim), (std::vector<std::string>{"0x03", "0x04", "0x05"}));
  for (const char* part : {"{\"cellVoltage\": [", "\"cellCount\": 8,", "\"ntcCount\": 3,",
                           "\"hardwareInfo\": \"VBMS-8S-SIM\"", "\"rtcData\": [],", "\"linkState\": 40}"})
    EXPECT_TRUE(Contains(r.out, part)) << part << " in " << r.out;
  // Eight cell voltages and three temperatures.
  const std::string cells = r.out.substr(0, r.out.find(']'));
  EXPECT_EQ(std::count(cells.begin(), cells.end(), ','), 7) << cells;
  const std::string temps = r.out.substr(r.out.find("\"ntcTemp\""));
  EXPECT_EQ(std::count(temps.begin(), temps.begin() + temps.find(']'), ','), 2) << temps;
}

TEST(StatusE2e, TextWithClockInChinese) {
  SimProcess sim({"--cells", "4", "--sensors", "2"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = RunBmsctl(Global(sim, {"--rtc", "--lang", "zh-CN", "status"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadsAsked(sim), (std::vector<std::string>{"0x03", "0x04", "0x05", "0x06"}));
  EXPECT_EQ(r.out.rfind("读取设备成功....\n总电压:", 0), 0u) << r.out;
  for (const char* part : {"\n4     3.", "\n时间  20", "\n充电开关:"}) EXPECT_TRUE(Contains(r.out, part)) << part;
}

TEST(StatusE2e, PortThatCannotBeOpened) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r =
      RunBmsctl({"--config", sim.dir() + "/Comfig.ini", "--port", sim.dir() + "/no-such-tty", "--json", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("{\"linkState\": 1, \"error\": \"Open Commport error\", \"cause\": \"no-such-device\", ", 0),
            0u)
      << r.out;
  EXPECT_TRUE(Contains(r.err, "Open Commport error")) << r.err;
}

TEST(StatusE2e, SilentBmsSaysOnceThatItTriesAgainThenWhatToCheck) {
  SimProcess sim({"--silent"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = RunBmsctl(Global(sim, {"--baud", "9600", "--json", "status"}), 60000);
  EXPECT_EQ(r.exitCode, 1);
  const std::string notice = "bmsctl: no answer from the BMS yet, trying again…\n";
  ASSERT_EQ(r.err.rfind(notice, 0), 0u) << r.err;
  EXPECT_FALSE(Contains(r.err.substr(notice.size()), "trying again")) << "one notice per run";
  EXPECT_TRUE(Contains(r.err, "Reading device....: " + sim.Port() + "\n  cause: no reply from the BMS\n")) << r.err;
  EXPECT_TRUE(Contains(r.err, "the baud rate and the parity; try --baud 19200")) << r.err;
  EXPECT_TRUE(Contains(r.out, "\"linkState\": 10, \"error\": \"Reading device....\", \"cause\": \"no-reply\""))
      << r.out;
}

TEST(MonitorE2e, ThreeCyclesLogged) {
  SimProcess sim({"--cells", "6", "--sensors", "2"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string log = sim.dir() + "/live.xls";
  CommandResult r = RunBmsctl(Global(sim, {"monitor", "--count", "3", "--interval", "0.5", "--log", log}), 30000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\x1b'), 0) << "no cursor moves on a pipe";
  EXPECT_TRUE(Contains(r.out, "cycles 3")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Read device successful....")) << r.out;

  const std::string text = ReadFile(log);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0].rfind(Utf8ToGbk("日期(date)\t"), 0), 0u);
  EXPECT_TRUE(Contains(lines[0], "\tCell6\t" + Utf8ToGbk("平均电压")));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.back(), '\r');
    EXPECT_EQ(line[line.size() - 2], '\t');
  }
  EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), '\t'), 2 + 2 + 6 + 3 + 4 + 2 + 6);
  const std::vector<std::string> asked = ReadsAsked(sim);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "0x03"), 3);
}

// A pack that answers one cycle (three reads) and then falls silent: the
// values stay on view, marked stale with the age of the last good reading.
// A silent cycle waits out every attempt at three registers, so the text and
// the --json run go side by side.
TEST(MonitorE2e, ValuesGoStaleWhenTheBmsFallsSilent) {
  SimProcess textSim({"--cells", "4", "--silent-after", "3"}), jsonSim({"--cells", "4", "--silent-after", "3"});
  ASSERT_TRUE(textSim.ok()) << textSim.error();
  ASSERT_TRUE(jsonSim.ok()) << jsonSim.error();
  const auto start = std::chrono::steady_clock::now();
  auto json = std::async(std::launch::async, [&jsonSim] {
    return RunBmsctl(Global(jsonSim, {"--json", "monitor", "--count", "2", "--interval", "0.5"}), 60000);
  });
  CommandResult text =
      RunBmsctl(Global(textSim, {"--lang", "en", "monitor", "--count", "2", "--interval", "0.5"}), 60000);
  CommandResult r = json.get();
  const auto took = std::chrono::steady_clock::now() - start;
  // The age is that of the last good reading: more than the three attempts
  // of the failed read, and never more than the whole run.
  auto plausibleAge = [&](int age) { return age >= 3 && std::chrono::seconds(age) <= took + std::chrono::seconds(1); };

  EXPECT_EQ(text.exitCode, 1) << "the last cycle failed: " << text.err;
  const size_t second = text.out.find("cycles 2");
  ASSERT_NE(second, std::string::npos) << text.out;
  EXPECT_FALSE(Contains(text.out.substr(0, second), "stale")) << text.out;
  const std::string late = text.out.substr(second);
  const std::string mark = "(stale: last good reading ";
  const size_t at = late.find(mark);
  ASSERT_NE(at, std::string::npos) << late;
  EXPECT_TRUE(plausibleAge(std::atoi(late.c_str() + at + mark.size()))) << late;
  EXPECT_TRUE(Contains(late, " s ago)\nVoltage:")) << "the old values follow the mark: " << late;

  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_FALSE(Contains(lines[0], "staleSeconds")) << "the first cycle is fresh: " << lines[0];
  EXPECT_TRUE(Contains(lines[1], "\"error\": \"Reading device....\"")) << lines[1];
  const std::string key = "\"staleSeconds\": ";
  const size_t stale = lines[1].find(key);
  ASSERT_NE(stale, std::string::npos) << lines[1];
  EXPECT_TRUE(plausibleAge(std::atoi(lines[1].c_str() + stale + key.size()))) << lines[1];
}
