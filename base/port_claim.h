#pragma once
// The one claim on the serial line.  A feature takes a PortClaim before it
// opens the line and hands it to the worker that uses the line; the line is
// free again when that claim is released or destroyed, so a path that
// forgets to release it cannot exist.  "The line is in use" is this claim
// and nothing else: the worker slot below only keeps threads to be joined.
//
// Every worker ends in the same order: close the line, release the claim,
// then report its result to its window, so the window always finds the line
// free when it shows the result (and a retry can start at once).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

bool IsPortFree();

class PortClaim {
 public:
  PortClaim() = default;  // holds nothing
  // Takes the line when it is free (compare-and-swap, so two takers never
  // both win); otherwise an empty claim, and a yielding holder is asked to
  // give the line up (RequestPortYield), so the next try finds it free.
  [[nodiscard]] static PortClaim TryTake();
  // As TryTake, for a holder that gives the line up when another feature
  // asks for it (RequestPortYield): the live poll, whose cycle may wait many
  // seconds on a silent BMS while a technician waits to flash or configure.
  [[nodiscard]] static PortClaim TryTakeYielding(std::stop_source yield);
  PortClaim(PortClaim&& other) noexcept;
  PortClaim& operator=(PortClaim&& other) noexcept;
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;
  ~PortClaim() { Release(); }

  bool Held() const { return id_ != 0; }
  explicit operator bool() const { return Held(); }
  // Frees the line if this claim still holds it; later calls do nothing.
  void Release();

 private:
  explicit PortClaim(uint64_t id) : id_(id) {}
  uint64_t id_ = 0;
};

// Asks a yielding holder (see TryTakeYielding) that has held the line for a
// second or more to end its work early; the line comes free when it has
// closed it.  A shorter hold is left to end by itself (a poll cycle of a BMS
// that answers takes a few hundred milliseconds), and other holders are
// never asked.
void RequestPortYield();

// Calls `watcher` each time the line is taken or released, on the thread
// that took or released it, for as long as the PortWatch lives.  The main
// window uses it to keep the serial settings out of reach of a running job.
class PortWatch {
 public:
  explicit PortWatch(std::function<void()> watcher);
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

 private:
  uint64_t id_;
};

// A claim with no object behind it, for tests that stand in for another
// feature holding the line.  ReleasePort ends only such a claim, never one
// that a PortClaim holds.
void ClaimPort();
void ReleasePort();

// A job running on a thread of its own.  Running() turns false once the
// body has returned; destruction waits for the thread.
class WorkerThread {
 public:
  explicit WorkerThread(std::function<void()> body);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  bool Running() const { return running_.load(std::memory_order_acquire); }
  void Join();

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Starts `body` on a new thread as the current worker and hands it `claim`:
// the body may release the claim early (before it reports), and whatever is
// still held is released when the body returns.  The previous current
// worker, which has given up its claim, is joined first.
void StartCurrentWorker(PortClaim claim, std::function<void(PortClaim&)> body);
// True while the most recently started worker is still running.
bool CurrentWorkerRunning();
// Waits for the current worker, if any (used at shutdown and in tests).
void JoinCurrentWorker();
