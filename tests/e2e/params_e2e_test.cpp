// bmsctl params against a bms-sim process on a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/param_file.h"
#include "tests/support/sim_process.h"

namespace {

CommandResult Bmsctl(const SimProcess& sim, std::vector<std::string> args,
                     const std::string& port = "") {
  std::vector<std::string> all = {"--config", sim.dir() + "/Comfig.ini", "--port",
                                  port.empty() ? sim.path() : port};
  all.insert(all.end(), args.begin(), args.end());
  return RunBmsctl(all);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True when the request log holds a request of this kind ("write 0x01").
bool Logged(const SimProcess& sim, const std::string& request) {
  for (const std::string& line : sim.LogLines())
    if (Contains(line, " " + request + " ")) return true;
  return false;
}

}  // namespace

TEST(ParamsE2e, ReadWriteThenDiffShowsNoDifference) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string saved = sim.dir() + "/saved.fig";

  CommandResult read = Bmsctl(sim, {"params", "read", "-o", saved});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Contains(read.out, "Basic protected parameter configuration\n")) << read.out;
  EXPECT_TRUE(Contains(read.out, "Protection Count\n")) << read.out;
  EXPECT_TRUE(Logged(sim, "write 0x01 0000")) << "a read leaves factory mode with 0x0000";

  CommandResult write = Bmsctl(sim, {"params", "write", saved});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  EXPECT_EQ(write.out, "Parameters written\n");
  EXPECT_TRUE(Logged(sim, "write 0x01 2828"));

  CommandResult diff = Bmsctl(sim, {"params", "diff", saved, "bms"});
  EXPECT_EQ(diff.exitCode, 0) << diff.err;
  EXPECT_EQ(diff.out, "No differences\n");
}

TEST(ParamsE2e, AChangedFileIsWrittenAndReadBack) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string original = sim.dir() + "/original.fig", changed = sim.dir() + "/changed.fig";
  ASSERT_EQ(Bmsctl(sim, {"params", "read", "-o", original}).exitCode, 0);
  ParamSet set;
  ASSERT_EQ(ReadParamFile(original, set), ParamFileStatus::kOk);
  set.CellOverVoltage = 4200;
  set.DeviceName = "PACK-0042";
  set.VoltageCap90 = 4060;
  ASSERT_EQ(WriteParamFile(changed, set), ParamFileStatus::kOk);

  CommandResult write = Bmsctl(sim, {"params", "write", changed, "--factory"});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  EXPECT_TRUE(Logged(sim, "write 0x01 2829"));

  EXPECT_EQ(Bmsctl(sim, {"params", "diff", "bms", changed}).out, "No differences\n");
  CommandResult diff = Bmsctl(sim, {"params", "diff", original, "bms"});
  EXPECT_EQ(diff.exitCode, 0) << diff.err;
  EXPECT_TRUE(Contains(diff.out, "  CellOvp                     4250 mV -> 4200 mV\n")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "\"PACK-0042\"")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "Voltage at 90%")) << diff.out;

  CommandResult json = Bmsctl(sim, {"--json", "params", "read"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"CellOverVoltage\": 4200,")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"DeviceName\": \"PACK-0042\",")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"ProtectionCounts\": [")) << json.out;
}

TEST(ParamsE2e, FailuresSayWhatFailedAndExitWithTheirCodes) {
  struct Case {
    std::vector<std::string> simOptions;
    std::vector<std::string> args;  // "FILE" stands for a good parameter file
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{"--afe-code", "3"}, {"--lang", "zh-CN", "params", "read"}, 1,
       "芯片选择不对！请重试 (--afe 0, AFE_TI_BQ76XX)\n  BMS报告的芯片类型是 3 (AFE_SH309)，请用 --afe 3"},
      {{"--afe-code", "3"}, {"params", "write", "FILE"}, 1,
       "Wrong AFE chip family chosen! Please try again (--afe 0, AFE_TI_BQ76XX)\n"
       "  the BMS reports AFE family 3 (AFE_SH309); use --afe 3"},
      {{"--refuse-reg", "0xAA"}, {"params", "read"}, 1, "Error reading parameter! Please Try Again"},
      {{"--refuse-reg", "0xAA"}, {"--lang", "zh-TW", "params", "read"}, 1, "讀取參數錯誤！請重試"},
      {{"--refuse-reg", "0x20:w"}, {"params", "write", "FILE"}, 1, "Error writing parameters!"},
      {{}, {"params", "show", "missing.fig"}, 2, "Opening file error"},
      {{}, {"params", "write", "FILE", "--bogus"}, 2, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    SimProcess sim(c.simOptions);
    ASSERT_TRUE(sim.ok()) << sim.error();
    const std::string file = sim.dir() + "/good.fig";
    ParamSet good;
    good.DeviceName = "PACK";
    good.PackNum = 15;
    ASSERT_EQ(WriteParamFile(file, good), ParamFileStatus::kOk);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "FILE") a = file;
    CommandResult r = Bmsctl(sim, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
    // A write that failed or never started sends no exit code.
    EXPECT_FALSE(Logged(sim, "write 0x01 2828")) << c.message;
  }
}

TEST(ParamsE2e, FileProblemsAreRefusedBeforeTheBmsIsTouched) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string noName = sim.dir() + "/noname.fig", wrong = sim.dir() + "/wrong.fig";
  ASSERT_EQ(WriteParamFile(noName, ParamSet{}), ParamFileStatus::kOk);
  ASSERT_EQ(WriteParamFile(wrong, ParamSet{}), ParamFileStatus::kOk);
  {
    std::string content = FormatParamFile(ParamSet{});
    content.replace(content.find("3838"), 4, "3839");
    FILE* f = std::fopen(wrong.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  CommandResult r = Bmsctl(sim, {"params", "write", noName});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.err, "The Deceive name of the device cannot be empty.")) << r.err;
  r = Bmsctl(sim, {"--lang", "zh-CN", "params", "write", wrong});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.err, "文件类型不对，请重试!")) << r.err;
  EXPECT_TRUE(sim.LogLines().empty());
}

TEST(ParamsE2e, PortThatCannotBeOpened) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string file = sim.dir() + "/good.fig";
  ParamSet good;
  good.DeviceName = "PACK";
  ASSERT_EQ(WriteParamFile(file, good), ParamFileStatus::kOk);
  const std::string nowhere = sim.dir() + "/no-such-port";
  CommandResult r = Bmsctl(sim, {"params", "read"}, nowhere);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "打开串口失败，请重试！")) << r.err;
  r = Bmsctl(sim, {"params", "write", file}, nowhere);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "open port fail")) << r.err;
}
