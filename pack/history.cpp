#include "pack/history.h"

#include <algorithm>
#include <limits>

static_assert(sizeof(PackSample) == 96, "the memory figure in history.h assumes 96-byte samples");

PackSample SampleOf(const PackStatus& status, int64_t timeMs) {
  PackSample sample;
  sample.timeMs = timeMs;
  sample.cellCount = std::min<uint8_t>(status.cellCount, kMaxCells);
  sample.ntcCount = std::min<uint8_t>(status.ntcCount, kMaxSensors);
  std::copy_n(status.cellVoltage, sample.cellCount, sample.cellMv);
  std::copy_n(status.ntcTemp, sample.ntcCount, sample.ntcTemp);
  sample.current = static_cast<int16_t>(SignedCurrent(status.current));
  sample.totalVoltage = static_cast<uint16_t>(status.totalVoltage);
  sample.rsoc = status.rsoc;
  return sample;
}

PackHistory::PackHistory(size_t capacity, int64_t spanMs) : capacity_(std::max<size_t>(capacity, 1)), spanMs_(spanMs) {}

PackHistory PackHistory::Of(std::vector<PackSample> samples) {
  PackHistory history(samples.size(), std::numeric_limits<int64_t>::max());
  history.size_ = samples.size();
  history.ring_ = std::move(samples);
  return history;
}

void PackHistory::Add(const PackSample& sample) {
  if (ring_.size() < capacity_ && size_ == ring_.size()) {
    // Every slot taken but room to grow: straighten the ring first (only
    // after old samples were dropped does it not start at slot 0).
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    head_ = 0;
    ring_.push_back(sample);
    ++size_;
  } else if (size_ < capacity_) {
    ring_[(head_ + size_) % ring_.size()] = sample;
    ++size_;
  } else {
    ring_[head_] = sample;
    head_ = (head_ + 1) % ring_.size();
  }
  // Older than a span before this sample: gone.
  while (size_ > 1 && (*this)[0].timeMs < sample.timeMs - spanMs_) {
    head_ = (head_ + 1) % ring_.size();
    --size_;
  }
}

void PackHistory::Clear() {
  head_ = size_ = 0;
  ring_.clear();
}

size_t PackHistory::IndexAt(int64_t timeMs) const {
  size_t low = 0, high = size_;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if ((*this)[mid].timeMs < timeMs) low = mid + 1;
    else high = mid;
  }
  return low;
}
