#pragma once
// The process-wide port-busy flag and the current-worker slot with which
// every feature keeps off the serial line while another one holds it.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

bool IsPortFree();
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

// Starts `body` on a new thread and records it as the current worker; the
// previous current worker (which has ended) is joined first.
void StartCurrentWorker(std::function<void()> body);
// True while the most recently started worker is still running.
bool CurrentWorkerRunning();
// Waits for the current worker, if any (used at shutdown and in tests).
void JoinCurrentWorker();
