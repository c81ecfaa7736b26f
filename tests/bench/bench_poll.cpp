// One poll cycle against a bms-sim process over a pseudo-terminal, and the
// CPU time that `bmsctl monitor` uses while it polls once a second.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/port_claim.h"
#include "pack/poll_engine.h"
#include "platform/serial_port.h"
#include "tests/support/sim_process.h"

extern char** environ;

namespace {

SerialSettings SimSettings(const SimProcess& sim) {
  SerialSettings settings;
  settings.portIndex = 0;
  settings.portPath = sim.Port();
  settings.baudRate = 9600;
  return settings;
}

// Wall time of one whole cycle as the poll worker runs it: open, 100 ms,
// 0x03, 30 ms, 0x04, 30 ms, 0x05, close.
void BM_PollCycle(benchmark::State& state) {
  SimProcess sim({"--cells", "16", "--sensors", "4"});
  if (!sim.ok()) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  const SerialSettings settings = SimSettings(sim);
  PackStatus status;
  std::atomic<int> linkState{kLinkNone};
  int64_t failures = 0;
  for (auto _ : state) {
    SerialPort port;
    RunPollCycle(port, settings, status, linkState, {});
    if (linkState != kLinkRead) ++failures;
  }
  state.counters["failures"] = static_cast<double>(failures);
}

// Runs `bmsctl monitor` at 1 Hz for a while, ends it with Ctrl-C and scales
// its user + system CPU time to a minute.  BENCH_MONITOR_SECONDS sets the
// run (default 30).
void BM_MonitorCpu(benchmark::State& state) {
  const char* env = std::getenv("BENCH_MONITOR_SECONDS");
  const int seconds = env ? std::max(5, std::atoi(env)) : 30;
  SimProcess sim({"--cells", "16", "--sensors", "4"});
  if (!sim.ok()) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<std::string> args = {BMSCTL_PATH, "--config", sim.dir() + "/Comfig.ini", "--port", sim.Port(),
                                     "monitor",   "--log",    sim.dir() + "/live.xls"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("cannot start bmsctl");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    kill(pid, SIGINT);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu =
        usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    state.SetIterationTime(wall);
    state.counters["run_s"] = wall;
    state.counters["cpu_ms_per_min"] = cpu * 1000 * 60 / wall;
    state.counters["core_percent"] = cpu * 100 / wall;
    state.counters["exit_ok"] = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
}

}  // namespace

BENCHMARK(BM_PollCycle)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonitorCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
