// Wall time of a whole parameter read and a whole parameter write against a
// bms-sim process over a pseudo-terminal, next to the time the sequences
// must spend in their pauses whatever the line does.
#include <benchmark/benchmark.h>

#include "params/param_workers.h"
#include "platform/serial_port.h"
#include "tests/support/sim_process.h"

namespace {

// Each transaction starts with a 10 ms pause.  A read is register 0x00, the
// factory-mode entry, 57 words, 4 blocks and the exit code; a write is the
// same without the counters block, plus its own 62 pauses of 10 ms and the
// 500 ms wait after the exit code.
constexpr double kReadFloorMs = 64 * 10;
constexpr double kWriteFloorMs = 63 * 10 + 62 * 10 + 500;

SerialSettings SettingsFor(const SimProcess& sim, int baud) {
  SerialSettings settings;
  settings.portIndex = 0;
  settings.portPath = sim.Port();
  settings.baudRate = baud;
  return settings;
}

template <typename Sequence>
void Run(benchmark::State& state, double floorMs, Sequence sequence) {
  SimProcess sim;
  if (!sim.ok()) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  const SerialSettings settings = SettingsFor(sim, static_cast<int>(state.range(0)));
  int64_t failures = 0;
  for (auto _ : state) {
    SerialPort port;
    if (sequence(port, settings) != ParamJobResult::kSuccess) ++failures;
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["floor_ms"] = floorMs;
}

void BM_ParamRead(benchmark::State& state) {
  Run(state, kReadFloorMs, [](SerialPort& port, const SerialSettings& settings) {
    ParamSet params;
    return ReadParamsWorker(port, settings, 0, params, {});
  });
}

void BM_ParamWrite(benchmark::State& state) {
  ParamSet params = InitialParamSet(0, {2022, 8, 2});
  params.DeviceName = "BENCH-001";
  Run(state, kWriteFloorMs, [&params](SerialPort& port, const SerialSettings& settings) {
    return WriteParamsWorker(port, settings, 0, params, {});
  });
}

}  // namespace

// One iteration is one whole sequence: port opened, transfers, port closed.
// clang-format off
BENCHMARK(BM_ParamRead)->ArgName("baud")->Arg(9600)->Arg(115200)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamWrite)->ArgName("baud")->Arg(9600)->Arg(115200)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
// clang-format on

BENCHMARK_MAIN();
