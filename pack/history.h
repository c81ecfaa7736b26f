#pragma once
// The pack's recent history at one sample per poll cycle, for the curves
// and for bmsctl: a ring of fixed-size samples that keeps at most a day
// (86400 cycles, the oldest go first) and never grows past its capacity.
//
// Memory: every slot holds room for 32 cells and 8 sensors, 96 bytes, so a
// full day costs 86400 x 96 B = 8.3 MB (7.9 MiB) whatever the cell count;
// the ring grows to that only as cycles come in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/pack_status.h"

struct PackSample {
  int64_t timeMs = 0;                  // milliseconds since 1970 (UTC)
  uint16_t cellMv[kMaxCells] = {};     // cell voltages, mV
  uint16_t ntcTemp[kMaxSensors] = {};  // 0.1 K
  int16_t current = 0;                 // 10 mA, negative = discharging
  uint16_t totalVoltage = 0;           // 10 mV
  uint8_t cellCount = 0;               // cells this sample has (at most kMaxCells)
  uint8_t ntcCount = 0;                // sensors this sample has (at most kMaxSensors)
  uint8_t rsoc = 0;                    // %
};

// The sample of one poll (or one log row) taken at `timeMs`.
PackSample SampleOf(const PackStatus& status, int64_t timeMs);

class PackHistory {
 public:
  static constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
  static constexpr size_t kDayOfCycles = 24 * 60 * 60;  // one cycle a second

  // Keeps at most `capacity` samples and none older than `spanMs` before
  // the newest.
  explicit PackHistory(size_t capacity = kDayOfCycles, int64_t spanMs = kDayMs);
  // A history of exactly these samples (a saved log), nothing dropped.
  static PackHistory Of(std::vector<PackSample> samples);

  void Add(const PackSample& sample);
  void Clear();

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  size_t Capacity() const { return capacity_; }
  // Sample i, 0 = the oldest.
  const PackSample& operator[](size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  // The newest sample; nullptr while the history is empty.
  const PackSample* Newest() const { return size_ ? &(*this)[size_ - 1] : nullptr; }
  // The most this history can take: a full ring.
  size_t MemoryBound() const { return capacity_ * sizeof(PackSample); }
  // The first sample at or after `timeMs` (Size() when none); samples come
  // in time order.
  size_t IndexAt(int64_t timeMs) const;

 private:
  size_t capacity_;
  int64_t spanMs_;
  std::vector<PackSample> ring_;  // grows up to capacity_, then wraps
  size_t head_ = 0;               // index of the oldest sample in ring_
  size_t size_ = 0;
};
