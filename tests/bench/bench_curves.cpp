// What the curve tab costs: the window's processor time while it polls a
// virtual BMS once a second with the curve tab shown and an hour of history
// already in it, and the time to redraw and repaint a full day of history.
//
// Runs in-process on Qt's offscreen platform unless a display is set.
// BENCH_CURVES_SECONDS sets the polling window (60 s).
#ifndef _WIN32
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "app/CMainDlg.h"
#include "base/port_claim.h"
#include "controls/CColorTabCtrl.h"
#include "pack/CCurvePage.h"
#include "tests/support/sim_process.h"

namespace {

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `count` samples one second apart that end now, with moving values.
void Prefill(PackHistory& history, size_t count, int cells) {
  const int64_t end = NowMs();
  for (size_t i = 0; i < count; ++i) {
    PackSample s;
    s.timeMs = end - static_cast<int64_t>(count - i) * 1000;
    s.cellCount = static_cast<uint8_t>(cells);
    for (int c = 0; c < cells; ++c) s.cellMv[c] = static_cast<uint16_t>(3300 + (i * 7 + c * 13) % 90);
    s.ntcCount = 4;
    for (int t = 0; t < 4; ++t) s.ntcTemp[t] = static_cast<uint16_t>(2981 + (i / 30 + t * 5) % 40);
    s.current = static_cast<int16_t>(static_cast<int>(i % 600) - 300);
    s.totalVoltage = static_cast<uint16_t>(cells * 330);
    s.rsoc = static_cast<uint8_t>(50 + i % 40);
    history.Add(s);
  }
}

int PollingSeconds() {
  const char* text = std::getenv("BENCH_CURVES_SECONDS");
  const int seconds = text ? std::atoi(text) : 60;
  return seconds > 0 ? seconds : 60;
}

// The whole window polling bms-sim at 1 Hz, curve tab in front, an hour of
// history before the first cycle.
void BM_CurveTabPollingAtOneHertz(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  for (auto _ : state) {
    SimProcess sim({"--cells", std::to_string(cells), "--sensors", "4"});
    if (!sim.ok()) {
      state.SkipWithError(sim.error().c_str());
      return;
    }
    QTemporaryDir dir;
    MainOptions options{dir.filePath("Comfig.ini"), QString::fromStdString(sim.Port()), false, false};
    CMainDlg window(options);
    window.resize(1180, 700);
    window.Tabs()->SetCurrentIndex(3);
    window.show();
    CCurvePage* page = window.CurvePage();
    Prefill(page->LiveHistory(), 3600, cells);
    page->Redraw();
    window.OnStart();
    // Settle for the first cycles, then measure a steady window.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const size_t before = page->LiveHistory().Size();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    QTimer::singleShot(PollingSeconds() * 1000, qApp, &QApplication::quit);
    QApplication::exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    window.OnStop();
    JoinCurrentWorker();
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["cycles"] = static_cast<double>(page->LiveHistory().Size() - before);
    state.counters["history_points"] = static_cast<double>(page->LiveHistory().Size());
  }
}
BENCHMARK(BM_CurveTabPollingAtOneHertz)->Arg(16)->Arg(32)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// A full day (86400 samples) rebuilt into the three charts and painted.
void BM_RedrawDayOfHistory(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  CCurvePage page;
  page.resize(1160, 560);
  page.show();
  Prefill(page.LiveHistory(), PackHistory::kDayOfCycles, cells);
  page.Redraw();
  page.repaint();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    page.Redraw();
    page.repaint();
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  state.counters["history_bytes_bound"] = static_cast<double>(page.LiveHistory().MemoryBound());
}
BENCHMARK(BM_RedrawDayOfHistory)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
#endif
