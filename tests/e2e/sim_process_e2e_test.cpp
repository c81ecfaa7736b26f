// The simulator a test starts ends with the test, also when the test
// crashes: otherwise it keeps the test's output open and ctest waits for it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/sim_process.h"

TEST(SimProcessE2e, SimulatorEndsWhenItsTestIsKilled) {
  // `output` stands for ctest's pipe: the test and its simulator write to
  // it; `told` carries the simulator's pid and folder back.
  int output[2], told[2];
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(told), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(output[0]);
    close(told[0]);
    dup2(output[1], 2);
    close(output[1]);
    SimProcess sim;
    const std::string line = std::to_string(sim.pid()) + " " + sim.dir() + "\n";
    (void)!write(told[1], line.data(), line.size());
    // A crash: no destructor runs, nothing stops the simulator.
    kill(getpid(), SIGKILL);
  }
  close(output[1]);
  close(told[1]);
  char text[512] = {};
  const ssize_t n = read(told[0], text, sizeof text - 1);
  close(told[0]);
  int status = 0;
  waitpid(test, &status, 0);
  ASSERT_GT(n, 0) << "the test process started no simulator";
  int simPid = 0;
  char dir[400] = {};
  ASSERT_EQ(std::sscanf(text, "%d %399s", &simPid, dir), 2) << text;
  EXPECT_TRUE(WIFSIGNALED(status));

  // The output closes once the simulator has gone too.
  bool closed = false;
  for (;;) {
    pollfd pfd{output[0], POLLIN, 0};
    if (poll(&pfd, 1, 10000) <= 0) break;
    char buffer[256];
    if (read(output[0], buffer, sizeof buffer) <= 0) {
      closed = true;
      break;
    }
  }
  close(output[0]);
  if (!closed) kill(simPid, SIGKILL);  // do not leave it behind on a failure
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  EXPECT_TRUE(closed) << "bms-sim " << simPid << " outlived its test by 10 s";
}
