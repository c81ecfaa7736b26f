#include "app/port_busy.h"

#include <mutex>

namespace {
std::atomic<int> portBusy{0};

// The slot itself is touched by the thread that starts workers (the window's
// thread, or a command's main thread); the mutex only keeps a test that
// starts workers from two threads honest.
std::mutex slotMutex;
std::unique_ptr<WorkerThread> currentWorker;
}  // namespace

bool IsPortFree() { return portBusy.load(std::memory_order_acquire) == 0; }
void ClaimPort() { portBusy.store(1, std::memory_order_release); }
void ReleasePort() { portBusy.store(0, std::memory_order_release); }

WorkerThread::WorkerThread(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
        body();
        running_.store(false, std::memory_order_release);
      }) {}

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void StartCurrentWorker(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(slotMutex);
  currentWorker.reset();  // joins the previous worker, which has ended
  currentWorker = std::make_unique<WorkerThread>(std::move(body));
}

bool CurrentWorkerRunning() {
  std::lock_guard<std::mutex> lock(slotMutex);
  return currentWorker && currentWorker->Running();
}

void JoinCurrentWorker() {
  std::unique_ptr<WorkerThread> worker;
  {
    std::lock_guard<std::mutex> lock(slotMutex);
    worker = std::move(currentWorker);
  }
  worker.reset();
}
