#include "agent/pack_poller.h"

#include <atomic>
#include <chrono>

#include "base/serial_settings.h"
#include "pack/poll_engine.h"

PackPoller::PackPoller(PackConfig pack, LineFactory makeLine, OnCycle onCycle)
    : pack_(std::move(pack)), makeLine_(std::move(makeLine)), onCycle_(std::move(onCycle)) {}

PackPoller::~PackPoller() { Stop(); }

void PackPoller::Start() {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void PackPoller::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

void PackPoller::Run(std::stop_token stop) {
  SerialSettings settings;
  settings.portPath = pack_.device;
  settings.baudRate = pack_.baudRate;
  settings.parityIndex = pack_.parityIndex;
  settings.rtc = pack_.rtc ? 1 : 0;
  std::unique_ptr<SerialLine> line = makeLine_();
  PackStatus status;
  std::atomic<int> linkState{kLinkNone};
  using Steady = std::chrono::steady_clock;
  while (!stop.stop_requested()) {
    const auto start = Steady::now();
    LinkProblem problem;
    Steady::time_point lastReply = start;
    RunPollCycle(*line, settings, status, linkState, {nullptr, [&lastReply] { lastReply = Steady::now(); }}, stop,
                 &problem);
    if (stop.stop_requested()) break;
    onCycle_(status, linkState.load() == kLinkRead, problem, lastReply);
    // The next cycle starts one interval after this one started, or at once
    // when the cycle took longer than that.
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_until(lock, stop, start + std::chrono::milliseconds(pack_.intervalMs), [] { return false; });
  }
}
