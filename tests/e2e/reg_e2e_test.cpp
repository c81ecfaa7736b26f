// bmsctl reg against a bms-sim process on a pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/support/sim_process.h"

namespace {

CommandResult Reg(const SimProcess& sim, const std::string& verb, const std::string& reg) {
  return RunBmsctl({"--config", sim.dir() + "/Comfig.ini", "--port", sim.path(), "reg", verb, reg});
}

}  // namespace

TEST(RegE2e, ReadsTheDefaultDesignCapacity) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = Reg(sim, "read", "0x10");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "0x10 = 0x03E8 (1000)\n");
  ASSERT_EQ(sim.LogLines().size(), 1u);
  EXPECT_NE(sim.LogLines()[0].find(" read 0x10 - ok"), std::string::npos) << sim.LogLines()[0];
}

TEST(RegE2e, ReadsBasicInformationBlock) {
  SimProcess sim({"--cells", "8", "--sensors", "2", "--basic-form", "24"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = Reg(sim, "block", "0x03");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("0x03: 28 bytes:", 0), 0u) << r.out;
}

TEST(RegE2e, SilentRegisterFailsAfterThreeAttempts) {
  SimProcess sim({"--silent-reg", "0x10"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = Reg(sim, "read", "0x10");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("register 0x10"), std::string::npos) << r.err;
  const std::vector<std::string> log = sim.LogLines();
  ASSERT_EQ(log.size(), 3u);
  for (const std::string& line : log) EXPECT_NE(line.find(" read 0x10 - silent"), std::string::npos) << line;
}
