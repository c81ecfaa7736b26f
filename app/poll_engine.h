#pragma once
// The live poll: one cycle reads registers 0x03, 0x04, 0x05 (and 0x06 with
// the RTC option) on a worker thread under the port-busy flag.  The window
// and `bmsctl monitor` drive it with the same tick rule.
#include <atomic>
#include <functional>
#include <memory>

#include "app/serial_settings.h"
#include "link/byte_link.h"
#include "pack/pack_status.h"

enum LinkStateValue : int {
  kLinkNone = 0,         // no cycle has run yet
  kLinkOpenFailed = 1,   // the port could not be opened
  kLinkReading = 10,     // port open, reading
  kLinkRead = 40,        // register 0x03 or 0x04 answered
};

class PollEngine {
 public:
  struct Events {
    // Both are called on the worker thread; the window turns them into
    // posted WM_POLL_STATE and WM_POLL_DONE events.
    std::function<void()> onState;  // LinkState() has changed
    std::function<void()> onDone;   // the cycle has ended; Status() holds what was read
  };
  using PortFactory = std::function<std::unique_ptr<SerialLine>()>;

  PollEngine(PortFactory makePort, Events events);
  ~PollEngine();  // waits for a running cycle

  // One timer tick: when the last worker has ended and the port is free,
  // claims the port and starts one cycle with a copy of `settings`.
  // Returns true when a cycle was started.
  bool Tick(const SerialSettings& settings);

  int LinkState() const;
  // Read only after onDone and before the next Tick.
  const PackStatus& Status() const;
};
