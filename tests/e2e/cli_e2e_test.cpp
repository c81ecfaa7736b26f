// bmsctl's global options against a bms-sim process.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/sim_process.h"

TEST(CliE2e, TraceShowsEveryFrameOnStandardError) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = RunBmsctl({"--config", sim.dir() + "/Comfig.ini", "--port", sim.path(), "--trace",
                               "reg", "read", "0x10"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "0x10 = 0x03E8 (1000)\n") << "the trace stays off standard output";
  EXPECT_NE(r.err.find("TX DD A5 10 00 FF F0 77"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("RX DD 10 00 02"), std::string::npos) << r.err;
}

TEST(CliE2e, PortComesFromTheSettingsFile) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string config = sim.dir() + "/Comfig.ini";
  std::ofstream(config) << "[SerilSet]\nCommPortNum=0\nCommPortPath=" << sim.path() << "\nBaudRate=19200\n";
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
      {{"--baud", "0", "reg", "read", "1"}, "--baud"},
      {{"--parity", "mark", "reg", "read", "1"}, "--parity"},
      {{"--lang", "fr", "reg", "read", "1"}, "--lang"},
      {{"--afe", "6", "reg", "read", "1"}, "--afe"},
      {{"reg", "read", "0x100"}, "REG"},
      {{"reg", "write", "1"}, "usage"},
  };
  for (const Case& c : cases) {
    CommandResult r = RunBmsctl(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(CliE2e, NoPortConfiguredFailsWithAHint) {
  CommandResult r = RunBmsctl({"--config", "/nonexistent/Comfig.ini", "reg", "read", "0x10"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("There is no valid COM port"), std::string::npos) << r.err;
}
