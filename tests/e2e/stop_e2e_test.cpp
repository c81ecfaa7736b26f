// Ctrl-C in bmsctl monitor while a silent BMS keeps a cycle waiting: the
// process ends within about a second and leaves the port free to open.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "tests/support/sim_process.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Starts `args` (args[0] is the program) with its output discarded.
pid_t StartQuiet(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to `limit` for `pid` to end; its exit code, or -1.
int WaitForExit(pid_t pid, milliseconds limit) {
  const auto end = Steady::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Steady::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitForRequest(const SimProcess& sim) {
  for (int i = 0; i < 500 && sim.LogLines().empty(); ++i) std::this_thread::sleep_for(milliseconds(20));
  return !sim.LogLines().empty();
}

}  // namespace

TEST(StopE2e, CtrlCEndsMonitorPromptlyOnASilentBms) {
  SimProcess sim({"--silent"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const pid_t pid = StartQuiet({BMSCTL_PATH, "--config", sim.dir() + "/Comfig.ini", "--port", sim.Port(), "monitor"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForRequest(sim));  // the first cycle is waiting for 0x03

  const auto pressed = Steady::now();
  kill(pid, SIGINT);
  EXPECT_EQ(WaitForExit(pid, milliseconds(10000)), 0);
  SerialPort port;
  EXPECT_TRUE(port.Open(sim.Port(), 9600, 0));
  EXPECT_LT(Steady::now() - pressed, milliseconds(2500));
}
