// bms-tools as a user meets it: the time from starting the program to the
// first paint of its window, its resident memory, and the processor time it
// takes per minute while it polls a virtual BMS once a second.
//
// The program is found beside bms-sim's build folder (override with the
// environment variable BMS_TOOLS).  Without a display it runs on Qt's
// offscreen platform.  BENCH_GUI_SECONDS sets the polling window (60 s).
#ifndef _WIN32
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_process.h"

extern char** environ;

namespace {
using Steady = std::chrono::steady_clock;

std::string ToolsPath() {
  if (const char* path = std::getenv("BMS_TOOLS"); path && *path) return path;
  return (std::filesystem::path(BMS_SIM_PATH).parent_path().parent_path() / "bms-tools").string();
}

int PollingSeconds() {
  const char* text = std::getenv("BENCH_GUI_SECONDS");
  const int seconds = text ? std::atoi(text) : 60;
  return seconds > 0 ? seconds : 60;
}

// A running bms-tools whose standard output can be read.
class GuiProcess {
 public:
  explicit GuiProcess(const std::vector<std::string>& args) {
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = ToolsPath();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~GuiProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits up to `timeoutMs` for a line containing `text` on standard output.
  bool WaitFor(const std::string& text, int timeoutMs) {
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (seen_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
      pollfd pfd{out_, POLLIN, 0};
      char buffer[256];
      ssize_t n = 0;
      if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0 || (n = read(out_, buffer, sizeof buffer)) <= 0)
        return false;
      seen_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

// User plus system processor time of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory of a process in KiB.
long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string SettingsFile(const std::string& dir) { return dir + "/Comfig.ini"; }

// A fresh folder for a settings file, removed at the end of the scope.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-gui-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

void BM_StartupToFirstPaint(benchmark::State& state) {
  ScratchDir scratch;
  for (auto _ : state) {
    const auto start = Steady::now();
    GuiProcess gui({"--config", SettingsFile(scratch.path), "--trace-startup"});
    if (!gui.ok() || !gui.WaitFor("first-paint", 30000)) {
      state.SkipWithError("bms-tools did not paint (is it built?)");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
    state.counters["rss_kib_at_paint"] = static_cast<double>(ResidentKib(gui.pid()));
  }
}
BENCHMARK(BM_StartupToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_PollingAtOneHertz(benchmark::State& state) {
  const int seconds = PollingSeconds();
  for (auto _ : state) {
    SimProcess sim({"--cells", "16", "--sensors", "4"});
    if (!sim.ok()) {
      state.SkipWithError(sim.error().c_str());
      return;
    }
    GuiProcess gui({"--config", SettingsFile(sim.dir()), "--port", sim.Port(), "--start"});
    // Wait for the first cycle, then measure a steady window.
    const auto waitEnd = Steady::now() + std::chrono::seconds(15);
    while (sim.LogLines().empty() && Steady::now() < waitEnd)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!gui.ok() || sim.LogLines().empty()) {
      state.SkipWithError("bms-tools did not poll the virtual BMS");
      return;
    }
    const size_t requestsBefore = sim.LogLines().size();
    const double cpuBefore = CpuSeconds(gui.pid());
    const auto start = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Steady::now() - start).count();
    const double cpu = CpuSeconds(gui.pid()) - cpuBefore;
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_minute"] = 1000.0 * cpu * 60.0 / wall;
    state.counters["rss_kib"] = static_cast<double>(ResidentKib(gui.pid()));
    // Three requests (0x03, 0x04, 0x05) per cycle.
    state.counters["cycles_per_minute"] =
        static_cast<double>(sim.LogLines().size() - requestsBefore) / 3.0 * 60.0 / wall;
  }
}
BENCHMARK(BM_PollingAtOneHertz)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
#else
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
#endif
