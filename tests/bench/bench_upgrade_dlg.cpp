// The same 16 KB BB-CRC download to bms-sim over a pseudo-terminal, once
// from the upgrade dialog (download pressed to result shown) and once as
// `bmsctl flash` (process start to exit): what the window and the command
// add to the download itself.  Runs on Qt's offscreen platform without a
// display.
#ifndef _WIN32
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/serial_port.h"
#include "tests/support/hex_file.h"
#include "tests/support/sim_process.h"
#include "ui/CUiPrompts.h"
#include "upgrade/CUpgradeDlg.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr uint32_t kImageBytes = 16 * 1024;
constexpr int kChip = static_cast<int>(ChipType::kStm8NewBootloader);

// 16 KB of STM8 application from 0x8800, 16 bytes a record.
std::string WriteHex(const std::filesystem::path& folder) {
  const std::string path = (folder / "bench16k.hex").string();
  WriteTestHex(path, 0x8800, kImageBytes, [](size_t at) { return static_cast<uint8_t>(at * 13 % 251); });
  return path;
}

void Report(benchmark::State& state, Steady::duration wall) {
  state.SetIterationTime(std::chrono::duration<double>(wall).count());
  state.counters["wall_s"] = std::chrono::duration<double>(wall).count();
}

void BM_DialogDownload(benchmark::State& state) {
  SimProcess sim({"--bootloader", "bb-crc"});
  if (!sim.ok()) return state.SkipWithError(sim.error().c_str());
  const std::string file = WriteHex(sim.dir());
  ScopedScriptedPrompts prompts;
  SerialSettings settings;
  settings.portPath = sim.Port();
  for (auto _ : state) {
    CUpgradeDlg dialog(settings, QString::fromStdString(sim.dir() + "/Comfig.ini"),
                       [] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); });
    dialog.findChild<QLineEdit*>("pathEdit")->setText(QString::fromStdString(file));
    dialog.findChild<QComboBox*>("chipBox")->setCurrentIndex(kChip);
    const size_t shown = prompts.messages.size();
    const auto start = Steady::now();
    dialog.findChild<QPushButton*>("downloadButton")->click();
    while (prompts.messages.size() == shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Report(state, Steady::now() - start);
    if (prompts.messages.back().text != "升级成功!") return state.SkipWithError("the download failed");
  }
}

void BM_FlashCommand(benchmark::State& state) {
  SimProcess sim({"--bootloader", "bb-crc"});
  if (!sim.ok()) return state.SkipWithError(sim.error().c_str());
  const std::string file = WriteHex(sim.dir());
  for (auto _ : state) {
    const auto start = Steady::now();
    const CommandResult r = RunBmsctl(
        {"--config", sim.dir() + "/Comfig.ini", "--port", sim.Port(), "flash", file, "--chip", "STM8-NEW-BOOTLOADER"});
    Report(state, Steady::now() - start);
    if (r.exitCode != 0) return state.SkipWithError(r.err.c_str());
  }
}

BENCHMARK(BM_DialogDownload)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FlashCommand)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
#endif
