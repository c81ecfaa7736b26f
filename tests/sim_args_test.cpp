// bms-sim's command line.
#include <gtest/gtest.h>

#include "sim/sim_args.h"
#include "sim/sim_scenario.h"

namespace {

SimConfig Parse(std::vector<std::string> args) {
  SimConfig config;
  std::string error;
  EXPECT_TRUE(ParseSimArgs(args, config, error)) << error;
  return config;
}

std::string ErrorOf(std::vector<std::string> args) {
  SimConfig config;
  std::string error;
  EXPECT_FALSE(ParseSimArgs(args, config, error));
  return error;
}

}  // namespace

TEST(SimArgs, PackOptions) {
  SimConfig c = Parse({"--cells",   "32",     "--sensors=0", "--basic-form", "32",         "--no-clock",
                       "--balance", "0x5",    "--protect",   "0x0100",       "--fet",      "1",
                       "--current", "-1500",  "--afe-code",  "none",         "--lack-reg", "0x40-0x48",
                       "--unknown", "silent", "--link",      "/tmp/x",       "--log",      "l.txt"});
  EXPECT_EQ(c.model.cellCount, 32);
  EXPECT_EQ(c.model.ntcCount, 0);
  EXPECT_EQ(c.model.basicForm, 32);
  EXPECT_FALSE(c.model.clock);
  EXPECT_EQ(c.model.balanceMask, 5u);
  EXPECT_EQ(c.model.protectMask, 0x100);
  EXPECT_EQ(c.model.fetBits, 1);
  EXPECT_EQ(c.model.currentMa, -1500);
  EXPECT_FALSE(c.model.afeCode.has_value());
  EXPECT_EQ(c.model.lacking.count(), 9u);
  EXPECT_TRUE(c.model.lacking.test(0x48));
  EXPECT_TRUE(c.model.unknownSilent);
  EXPECT_EQ(c.linkPath, "/tmp/x");
  EXPECT_EQ(c.logPath, "l.txt");
  EXPECT_FALSE(c.help);
}

TEST(SimArgs, FaultRules) {
  SimConfig c = Parse({"--refuse-reg", "0x00:w", "--silent-reg", "0x10,0x20-0x21:r:2", "--bad-checksum-reg", "all",
                       "--delay-ms", "2000", "--delay-reg", "0x03"});
  ASSERT_EQ(c.model.faults.size(), 4u);
  const SimFault& refuse = c.model.faults[0];
  EXPECT_EQ(refuse.kind, SimFault::kRefuse);
  EXPECT_TRUE(refuse.Matches(0x00, kSimWrite));
  EXPECT_FALSE(refuse.Matches(0x00, kSimRead));
  const SimFault& silent = c.model.faults[1];
  EXPECT_EQ(silent.registers.count(), 3u);
  EXPECT_EQ(silent.remaining, 2);
  EXPECT_EQ(silent.directions, kSimRead);
  EXPECT_EQ(c.model.faults[2].registers.count(), 256u);
  const SimFault& delay = c.model.faults[3];
  EXPECT_EQ(delay.kind, SimFault::kDelay);
  EXPECT_EQ(delay.delayMs, 2000u);
  EXPECT_TRUE(delay.Matches(0x03, kSimRead));
  EXPECT_FALSE(delay.Matches(0x04, kSimRead));

  SimConfig all = Parse({"--delay-ms", "700", "--silent", "--silent-after", "6"});
  ASSERT_EQ(all.model.faults.size(), 1u);
  EXPECT_TRUE(all.model.faults[0].Matches(0x77, kSimWrite));
  EXPECT_TRUE(all.model.silent);
  EXPECT_EQ(all.model.silentAfter, 6);
}

TEST(SimArgs, BadLinesNameTheProblem) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--cells", "0"}, "--cells takes a number 1..32"},
      {{"--cells"}, "--cells needs a value"},
      {{"--sensors", "9"}, "--sensors"},
      {{"--basic-form", "25"}, "--basic-form takes 23, 24, 29 or 32"},
      {{"--balance", "x"}, "or 'auto'"},
      {{"--refuse-reg", "0x100"}, "bad register list item '0x100'"},
      {{"--refuse-reg", "0x20-0x10"}, "bad register list item"},
      {{"--silent-reg", "0x10:q"}, "bad suffix ':q'"},
      {{"--delay-reg", "0x10"}, "--delay-reg needs --delay-ms"},
      {{"--no-clock=1"}, "takes no value"},
      {{"--silent-after", "-1"}, "--silent-after takes a number 0..1000000"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_NE(ErrorOf(args).find(expected), std::string::npos) << args[0] << ": " << ErrorOf(args);
  }
}

TEST(SimArgs, HelpListsEveryOption) {
  EXPECT_TRUE(Parse({"--help"}).help);
  const std::string help = SimHelp();
  for (const char* option :
       {"--link",       "--log",        "--cells",        "--sensors",          "--basic-form", "--no-clock",
        "--balance",    "--protect",    "--fet",          "--current",          "--speed",      "--afe-code",
        "--sw-version", "--hw-text",    "--lack-reg",     "--unknown",          "--silent",     "--silent-after",
        "--silent-reg", "--refuse-reg", "--bad-checksum", "--bad-checksum-reg", "--delay-ms",   "--delay-reg",
        "--frozen"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(SimArgs, FrozenScenarioKeepsItsStartValues) {
  const SimConfig c = Parse({"--frozen"});
  ASSERT_TRUE(c.model.frozen);
  const SimRegisters regs = DefaultRegisters(c.model);
  const auto resistances = DefaultResistances();
  const LiveValues start = ComputeLive(c.model, regs, resistances, 0);
  const LiveValues later = ComputeLive(c.model, regs, resistances, 123456);
  EXPECT_EQ(start.cellMv, later.cellMv);
  EXPECT_EQ(start.ntcTemp, later.ntcTemp);
  EXPECT_EQ(start.current, later.current);
  EXPECT_EQ(start.remainCap, later.remainCap);
}
