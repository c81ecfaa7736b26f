#pragma once
// The live poll: one cycle reads registers 0x03, 0x04, 0x05 (and 0x06 with
// the RTC option) on a worker thread under a claim on the line.  The window
// and `bmsctl monitor` drive it with the same tick rule.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/port_claim.h"
#include "base/serial_settings.h"
#include "link/byte_link.h"
#include "link/link_problem.h"
#include "pack/pack_status.h"

enum LinkStateValue : int {
  kLinkNone = 0,        // no cycle has run yet
  kLinkOpenFailed = 1,  // the port could not be opened
  kLinkReading = 10,    // port open, reading
  kLinkRead = 40,       // register 0x03 or 0x04 answered
};

// What one cycle reports, on the thread that runs it.
struct PollCycleEvents {
  std::function<void()> onState;  // the link state has changed
  std::function<void()> onDone;   // the cycle has read what it could; the record is complete
};

// One whole poll cycle on `line` (closed on entry, closed again on return):
// open with the settings' port and baud rate, parity, "reading", a 100 ms
// sleep, registers 0x03, 0x04, 0x05 (0x06 with the RTC option) decoded into
// `status`, the state and done events, and close.  The cycle takes no claim
// on the line: its caller holds one (PollEngine) or owns the line outright.
// A port that cannot be opened gives state 1 and no done event.  Waits go through the
// line's clock.  A stop request is looked at between registers and within
// each transaction: the cycle then skips what is left, reports what it has
// read and closes the port.  `problem`, when given, is set as
// the cycle ends (before its last state event): why the port did not open or
// why registers 0x03 and 0x04 did not answer, or nothing when they did.
void RunPollCycle(SerialLine& line, const SerialSettings& settings, PackStatus& status, std::atomic<int>& linkState,
                  const PollCycleEvents& events, std::stop_token stop = {}, LinkProblem* problem = nullptr);

class PollEngine {
 public:
  struct Events {
    // Both are called on the worker thread; the window hands them on to its
    // own thread (OnWindowThread).  onDone comes after the line is released.
    std::function<void()> onState;  // LinkState() has changed
    std::function<void()> onDone;   // the cycle has ended; Status() holds what was read
  };

  PollEngine(LineFactory makePort, Events events);
  ~PollEngine();  // asks a running cycle to stop and waits for it
  PollEngine(const PollEngine&) = delete;
  PollEngine& operator=(const PollEngine&) = delete;

  // One timer tick: when the line is free, claims it (a claim that yields to
  // any other feature asking for the line) and starts one cycle with a copy
  // of `settings`.  The cycle's worker closes the line, releases the claim
  // and only then calls onDone.  Returns true when a cycle was started.
  bool Tick(const SerialSettings& settings);

  int LinkState() const;
  // Read only after onDone and before the next Tick.
  const PackStatus& Status() const;
  // A copy of what the last finished cycle published; safe at any time.
  PackStatus Snapshot() const;
  // The link state with which that cycle ended (a next cycle may already be
  // under way and have changed LinkState()).  Safe at any time.
  int PublishedLinkState() const;
  // Why the last finished cycle did not read the pack; nothing known after a
  // good one.  Kept while the next cycle runs.  Safe at any time.
  LinkProblem Problem() const;
  // True from a started Tick until this engine's worker has finished.
  bool CycleRunning() const;
  // Blocks until this engine's worker, if any, has finished.
  void WaitForCycle();
  // Asks the running cycle, if any, to end early (at the latest when the
  // read under way returns, about a second on a silent line).  The next
  // Tick starts a whole cycle again.
  void RequestStop();

 private:
  void RunWorker(SerialLine& line, const SerialSettings& settings, std::stop_token stop, PortClaim& claim);
  void Publish();

  LineFactory makePort_;
  Events events_;
  std::atomic<int> linkState_{kLinkNone};
  PackStatus working_;  // the worker's record; fields keep their values across cycles

  mutable std::mutex mutex_;
  std::condition_variable cycleEnded_;
  // Workers between Tick and their last act, under mutex_: a worker frees the
  // line before it ends, so the next cycle may start while it finishes.
  int cyclesRunning_ = 0;
  std::stop_source stop_;           // the running cycle's; under mutex_
  PackStatus published_;            // written under mutex_ before onDone
  int publishedState_ = kLinkNone;  // under mutex_, with published_
  LinkProblem workingProblem_;      // the worker's
  LinkProblem problem_;             // under mutex_, copied from workingProblem_ before each state event
};
