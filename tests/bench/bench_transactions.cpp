// Wall and CPU time of ReadWord transactions against a bms-sim process
// over a pseudo-terminal, through the real serial port.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "link/transactions.h"
#include "platform/serial_port.h"
#include "tests/support/sim_process.h"

namespace {

// CPU time a process has used, in nanoseconds (scheduler statistics).
double ProcessCpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns;
}

void BM_ReadWord(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  SimProcess sim;
  if (!sim.ok()) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  SerialPort port;
  if (!port.Open(sim.Port(), baud, 0)) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  uint16_t value = 0;
  int64_t failures = 0;
  const double simBefore = ProcessCpuNs(sim.pid());
  for (auto _ : state) {
    if (!ReadWord(port, 0x10, value)) ++failures;
  }
  const double simCpuMs = (ProcessCpuNs(sim.pid()) - simBefore) / 1e6;
  port.Close();
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["sim_cpu_ms"] = benchmark::Counter(simCpuMs, benchmark::Counter::kAvgIterations);
}

}  // namespace

// One iteration is one transaction; "CPU" is this whole process's CPU time
// (the caller's side of the line), sim_cpu_ms the virtual BMS's.
BENCHMARK(BM_ReadWord)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(115200)
    ->Iterations(200)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
