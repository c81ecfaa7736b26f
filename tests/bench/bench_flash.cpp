// Firmware download to bms-sim over a pseudo-terminal, through the real
// serial port: for each bootloader protocol the wall time of a 16 KB image
// next to the waits the protocol prescribes, and the time the procedure
// adds per block on top of them.  Also the time to load the largest HEX
// image (HC32L072, 120832 bytes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/serial_port.h"
#include "tests/support/hex_file.h"
#include "tests/support/sim_process.h"
#include "upgrade/download.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr uint32_t kImageBytes = 16 * 1024;
constexpr uint32_t kBlocks = kImageBytes / 128;

struct Protocol {
  const char* simKind;
  ChipType chip;
  // The waits the protocol prescribes: per 128-byte block, and in all
  // (wake-up, handshake, end frames and the 500 ms success step).
  double waitPerBlockMs;
  double waitTotalMs;
};

// BB-SUM: per block header 30 + four quarters 4 x 30 + 50 before the status
//         query; wake-up 50 + 2 x 10 + 200; success 500.  (Its second
//         boot-code write reaches the bootloader instead of the application
//         and costs three unanswered register attempts, about 3 s, which
//         are reply time-outs rather than waits.)
// BB-CRC: per block 10; wake-up 50 + 10 + 200; end frames 2 x 100; success 500.
// EB:     no wait per chunk; wake-up 100, reopening 200 + 100, four steps
//         4 x 100, finish 100; success 500.
// AA55:   per block 150; wake-up 100, reopening 200 + 100; success 500.
const Protocol kProtocols[] = {
    {"bb-sum", ChipType::kStm8, 200, 270 + kBlocks * 200.0 + 500},
    {"bb-crc", ChipType::kStm8NewBootloader, 10, 260 + kBlocks * 10.0 + 200 + 500},
    {"eb", ChipType::kStm8Plx, 0, 100 + 300 + 400 + 100 + 500},
    {"aa55", ChipType::kStm8Wmq, 150, 100 + 300 + kBlocks * 150.0 + 500},
};

std::shared_ptr<FirmwareImage> Image(ChipType chip) {
  const ChipProfile& p = *FindChipProfile(static_cast<int>(chip));
  auto image = std::make_shared<FirmwareImage>();
  image->data.assign(p.ImageSize(), p.fill);
  for (uint32_t i = 0; i < kImageBytes; ++i) image->data[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  image->blockCount = kBlocks;
  image->paddedLength = kImageBytes;
  ComputeBlockSums(*image);
  return image;
}

// The system clock, counting the time the procedure spends asleep in its waits.
class MeasuringClock : public Clock {
 public:
  uint64_t TickMs() override { return SystemClock().TickMs(); }
  void SleepMs(uint32_t ms) override {
    const auto start = Steady::now();
    SystemClock().SleepMs(ms);
    sleptMs += std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  }
  double sleptMs = 0;
};

// The real serial port, its waits timed by a MeasuringClock.
class TimedLine : public SerialLine {
 public:
  bool Open(const std::string& device, int baud, int stop) override { return port_.Open(device, baud, stop); }
  void SetParity(char letter) override { port_.SetParity(letter); }
  bool Reconfigure(int baud, int stop) override { return port_.Reconfigure(baud, stop); }
  void Close() override { port_.Close(); }
  bool IsOpen() const override { return port_.IsOpen(); }
  bool Write(const uint8_t* data, size_t count) override { return port_.Write(data, count); }
  size_t Read(uint8_t* buffer, size_t count) override { return port_.Read(buffer, count); }
  void DiscardInput() override { port_.DiscardInput(); }
  Clock& LinkClock() override { return clock; }
  MeasuringClock clock;

 private:
  SerialPort port_;
};

// Wall time and time asleep per block, between the first and the last
// accepted block (the procedure runs on this thread: no locking needed).
class BlockTimes {
 public:
  explicit BlockTimes(const MeasuringClock& clock) : clock_(clock) {}
  void Add(const UpgradeProgress& p) {
    if (p.percent >= 100 || p.blocksDone == 0) return;
    const Mark mark{Steady::now(), clock_.sleptMs, p.blocksDone};
    if (!first_) first_ = mark;
    last_ = mark;
  }
  double WallPerBlockMs() const {
    return Blocks() ? std::chrono::duration<double, std::milli>(last_.at - first_->at).count() / Blocks() : 0;
  }
  double SleptPerBlockMs() const { return Blocks() ? (last_.sleptMs - first_->sleptMs) / Blocks() : 0; }

 private:
  struct Mark {
    Steady::time_point at;
    double sleptMs;
    uint32_t blocks;
  };
  uint32_t Blocks() const { return first_ ? last_.blocks - first_->blocks : 0; }
  const MeasuringClock& clock_;
  std::optional<Mark> first_;
  Mark last_{};
};

void BM_Download(benchmark::State& state) {
  const Protocol& protocol = kProtocols[state.range(0)];
  state.SetLabel(protocol.simKind);
  SimProcess sim({"--bootloader", protocol.simKind});
  if (!sim.ok()) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  UpgradeJob job;
  job.chip = protocol.chip;
  job.image = Image(protocol.chip);
  job.serial.portIndex = 0;
  job.serial.portPath = sim.Port();
  job.serial.baudRate = 9600;
  double perBlockMs = 0, sleptPerBlockMs = 0, wallMs = 0;
  int failures = 0;
  for (auto _ : state) {
    TimedLine line;
    BlockTimes times(line.clock);
    job.onProgress = [&times](const UpgradeProgress& p) { times.Add(p); };
    const auto start = Steady::now();
    if (RunDownload(line, job) != kUpgradeOk) ++failures;
    wallMs = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    perBlockMs = times.WallPerBlockMs();
    sleptPerBlockMs = times.SleptPerBlockMs();
  }
  state.counters["failures"] = failures;
  state.counters["wall_s"] = wallMs / 1000;
  state.counters["waits_s"] = protocol.waitTotalMs / 1000;
  state.counters["block_ms"] = perBlockMs;
  state.counters["block_waits_ms"] = protocol.waitPerBlockMs;
  // Wall time per block beyond the prescribed waits, and beyond the time
  // actually spent asleep in them (each wait lasts more than its length:
  // up to a tick more, plus the system's sleep latency).
  state.counters["overhead_per_block_ms"] = perBlockMs - protocol.waitPerBlockMs;
  state.counters["work_per_block_ms"] = perBlockMs - sleptPerBlockMs;
}

// The largest image, as a toolchain writes it: 16-byte records, an extended
// linear address record at each 64 KB boundary.
std::string WriteLargestHex() {
  const ChipProfile& p = *FindChipProfile(static_cast<int>(ChipType::kHc32L072));
  const auto path = std::filesystem::temp_directory_path() / "bench_flash_hc32l072.hex";
  WriteTestHex(path, 0x2000, p.ImageSize(), [](size_t offset) { return static_cast<uint8_t>(offset * 7 % 253); });
  return path.string();
}

void BM_LoadLargestHex(benchmark::State& state) {
  const std::string path = WriteLargestHex();
  const ChipProfile& chip = *FindChipProfile(static_cast<int>(ChipType::kHc32L072));
  FirmwareImage image;
  for (auto _ : state) {
    if (LoadHexImage(path, chip, image) != LoadResult::kOk || image.blockCount != chip.maxBlocks) {
      state.SkipWithError("the generated file did not load whole");
      break;
    }
  }
  state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
  std::filesystem::remove(path);
}

}  // namespace

// One iteration is one whole download of 128 blocks.
BENCHMARK(BM_Download)->ArgName("protocol")->DenseRange(0, 3)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LoadLargestHex)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
