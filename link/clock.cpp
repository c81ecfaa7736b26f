#include "link/clock.h"

#include <chrono>
#include <thread>

namespace {
class SteadyClock : public Clock {
 public:
  uint64_t TickMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};
}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

void Pause(Clock& clock, uint32_t ms) {
  const uint64_t start = clock.TickMs();
  // Sleep for what is left, then look again: a sleep may end early or the
  // tick may not have moved on yet, but no core is kept spinning.
  for (uint64_t now = start; now - start <= ms; now = clock.TickMs()) {
    uint64_t left = ms - (now - start) + 1;
    clock.SleepMs(static_cast<uint32_t>(left));
  }
}
