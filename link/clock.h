#pragma once
// Millisecond time base of every exchange with the BMS.  The real clock is
// the operating system's monotonic tick count; tests substitute a virtual one
// so that time-outs and waits cost no real time.
#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic millisecond tick count.
  virtual uint64_t TickMs() = 0;
  // Blocks the calling thread for about `ms` milliseconds.
  virtual void SleepMs(uint32_t ms) = 0;
};

// The process's real clock (steady, millisecond resolution).
Clock& SystemClock();

// Waits until the tick count has advanced by more than `ms` since the call.
// Sleeps instead of spinning: the CPU stays idle while it waits.
void Pause(Clock& clock, uint32_t ms);
