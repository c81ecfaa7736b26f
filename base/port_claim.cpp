#include "base/port_claim.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace {
// 0 = free; otherwise the id of the claim that holds the line.
std::atomic<uint64_t> holder{0};
std::atomic<uint64_t> nextId{2};
constexpr uint64_t kLooseClaim = 1;  // ClaimPort's

std::mutex yieldMutex;
uint64_t yieldingId = 0;  // under yieldMutex
std::stop_source yieldSource;
std::chrono::steady_clock::time_point yieldingSince;  // under yieldMutex
// A poll cycle of a BMS that answers ends well within this; one that is
// still running after it is waiting on a silent line.
constexpr std::chrono::milliseconds kYieldAfter{1000};

std::mutex watchMutex;
std::vector<std::pair<uint64_t, std::function<void()>>> watchers;  // under watchMutex

void Notify() {
  std::lock_guard<std::mutex> lock(watchMutex);
  for (const auto& [id, watcher] : watchers) watcher();
}

bool Take(uint64_t id) {
  uint64_t expected = 0;
  if (!holder.compare_exchange_strong(expected, id, std::memory_order_acq_rel)) return false;
  Notify();
  return true;
}

bool Give(uint64_t id) {
  uint64_t expected = id;
  if (!holder.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return false;
  Notify();
  return true;
}

std::mutex slotMutex;
std::unique_ptr<WorkerThread> currentWorker;  // under slotMutex
}  // namespace

bool IsPortFree() { return holder.load(std::memory_order_acquire) == 0; }

PortClaim PortClaim::TryTake() {
  const uint64_t id = nextId.fetch_add(1, std::memory_order_relaxed);
  if (Take(id)) return PortClaim(id);
  RequestPortYield();
  return PortClaim();
}

PortClaim PortClaim::TryTakeYielding(std::stop_source yield) {
  const uint64_t id = nextId.fetch_add(1, std::memory_order_relaxed);
  if (!Take(id)) return PortClaim();
  // A request in the moment before this finds no one to ask and is made
  // again on the asker's next tick.
  std::lock_guard<std::mutex> lock(yieldMutex);
  yieldingId = id;
  yieldSource = std::move(yield);
  yieldingSince = std::chrono::steady_clock::now();
  return PortClaim(id);
}

PortClaim::PortClaim(PortClaim&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

PortClaim& PortClaim::operator=(PortClaim&& other) noexcept {
  if (this != &other) {
    Release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void PortClaim::Release() {
  const uint64_t id = std::exchange(id_, 0);
  if (id == 0) return;
  {
    std::lock_guard<std::mutex> lock(yieldMutex);
    if (yieldingId == id) {
      yieldingId = 0;
      yieldSource = std::stop_source(std::nostopstate);
    }
  }
  Give(id);
}

void RequestPortYield() {
  std::lock_guard<std::mutex> lock(yieldMutex);
  if (yieldingId == 0 || holder.load(std::memory_order_acquire) != yieldingId) return;
  if (std::chrono::steady_clock::now() - yieldingSince >= kYieldAfter) yieldSource.request_stop();
}

PortWatch::PortWatch(std::function<void()> watcher) : id_(nextId.fetch_add(1, std::memory_order_relaxed)) {
  std::lock_guard<std::mutex> lock(watchMutex);
  watchers.emplace_back(id_, std::move(watcher));
}

PortWatch::~PortWatch() {
  std::lock_guard<std::mutex> lock(watchMutex);
  std::erase_if(watchers, [this](const auto& entry) { return entry.first == id_; });
}

void ClaimPort() { Take(kLooseClaim); }
void ReleasePort() { Give(kLooseClaim); }

WorkerThread::WorkerThread(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
        body();
        running_.store(false, std::memory_order_release);
      }) {}

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void StartCurrentWorker(PortClaim claim, std::function<void(PortClaim&)> body) {
  // The claim travels in a shared holder because std::function must be
  // copyable; only the worker ever touches it.
  auto held = std::make_shared<PortClaim>(std::move(claim));
  std::lock_guard<std::mutex> lock(slotMutex);
  currentWorker.reset();  // joins the previous worker, which has ended
  currentWorker = std::make_unique<WorkerThread>([held, body = std::move(body)] {
    body(*held);
    held->Release();
  });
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
