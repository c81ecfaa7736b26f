// bmsctl reg against a bms-sim process on a pseudo-terminal, and the
// server's own behaviour towards its clients.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/sim_process.h"

namespace {

// The options stand before the command. The register is passed on as text, so bmsctl itself does
// the parsing.
CommandResult Reg(const SimProcess& sim, const std::string& verb, const std::string& reg) {
  return RunBmsctl({"--config", sim.dir() + "/Comfig.ini", "--port", sim.Port(), "reg", verb, reg});
}

}  // namespace

TEST(RegE2e, ReadsTheDefaultDesignCapacity) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = Reg(sim, "read", "0x10");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The word is shown in hex and in decimal: 0x03E8 is 1000.
  EXPECT_EQ(r.out, "0x10 = 0x03E8 (1000)\n");
  // A single log line means that a plain read sends one request and nothing before or after it.
  // The assertion also protects the index below, which needs at least one line.
  ASSERT_EQ(sim.LogLines().size(), 1u);
  EXPECT_NE(sim.LogLines()[0].find(" read 0x10 - ok"), std::string::npos) << sim.LogLines()[0];
}

TEST(RegE2e, ReadsBasicInformationBlock) {
  SimProcess sim({"--cells", "8", "--sensors", "2", "--basic-form", "24"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult r = Reg(sim, "block", "0x03");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Only the beginning is compared, so the length is fixed while the bytes after the colon stay
  // open.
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
  // Every attempt reaches the simulator and is logged there, so three lines stand for the first
  // request and two repeats.
  ASSERT_EQ(log.size(), 3u);
  for (const std::string& line : log) EXPECT_NE(line.find(" read 0x10 - silent"), std::string::npos) << line;
}

TEST(RegE2e, FailuresNameTheCauseAndTheRightCommand) {
  struct Case {
    std::vector<std::string> simOptions;
    std::string reg;
    std::vector<std::string> says;
  } cases[] = {
      // A word read of a block register gets a longer reply than it expects.
      {{}, "0x03", {"no valid reply to register 0x03 after three attempts", "reg block 0x03"}},
      {{"--silent-reg", "0x10"}, "0x10", {"cause: no reply from the BMS", "check the wiring"}},
      {{"--refuse-reg", "0x10"},
       "0x10",
       {"the BMS refused register 0x10\n", "cause: the BMS refused the request (status 0x80)"}},
      {{"--bad-checksum-reg", "0x10"}, "0x10", {"cause: the reply's checksum is wrong", "parity"}},
  };
  // All four cases exit with 1, so only the texts tell the causes apart. Every text listed for a
  // case has to appear in the error output.
  for (const Case& c : cases) {
    SimProcess sim(c.simOptions);
    ASSERT_TRUE(sim.ok()) << sim.error();
    CommandResult r = Reg(sim, "read", c.reg);
    EXPECT_EQ(r.exitCode, 1) << c.reg;
    for (const std::string& part : c.says) EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
  }
}

namespace {

// CPU time the process has used so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.find(')') == std::string::npos) return 0;  // no /proc here
  // The program name in parentheses may itself hold spaces or a ')', so the text is cut after the
  // last one. Skipping two characters passes the ") " and leaves field 3 as the first.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  // Eleven fields are dropped, so the next two read are 14 and 15, the user and system time.
  for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3..13
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bms-link-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(SimServerE2e, ServesClientAfterClientWithoutSpinning) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Three clients open and close the terminal one after another, and each has to get its answer.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Reg(sim, "read", "0x2F").out, "0x2F = 0x000F (15)\n");
  // No client has the terminal open now: the server must sleep in poll().
  const long before = CpuTicks(sim.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // At the usual 100 ticks a second, a busy loop would use about 50 in this half second. Without
  // /proc both readings are 0 and the check passes.
  EXPECT_LT(CpuTicks(sim.pid()) - before, 10);
}

TEST(SimServerE2e, LinkPointsToTheTerminalAndGoesAtExit) {
  // Declared before the simulators, so it is destroyed after them and the directory outlives every
  // process that uses it.
  TempDir dir;
  const std::filesystem::path link = dir.path / "bms";
  {
    SimProcess sim({"--link", link.string()});
    ASSERT_TRUE(sim.ok()) << sim.error();
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.Port());
    EXPECT_EQ(
        RunBmsctl({"--config", sim.dir() + "/Comfig.ini", "--port", link.string(), "reg", "read", "0x10"}).exitCode, 0);
  }
  // The inner block has ended the first simulator by now, so the link must be gone.
  EXPECT_FALSE(std::filesystem::is_symlink(link));

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next simulator starts. An ordinary file now holds the name of the link: the server has to
  // refuse to start and leave the content as it was.
  std::ofstream(link) << "keep me";
  SimProcess refused({"--link", link.string()});
  EXPECT_FALSE(refused.ok());
  std::ifstream in(link);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}
