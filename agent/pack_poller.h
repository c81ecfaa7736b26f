#pragma once
// One pack's poll thread: the poll cycle (registers 0x03, 0x04, 0x05, and
// 0x06 with the RTC option) on the pack's own serial line, once per
// interval.  Each pack has its own line and thread, so a pack that is
// silent, unplugged or answers garbage costs only its own thread time.  The
// line is opened for each cycle and closed after it, so a device that
// disappears and comes back is simply opened again.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "agent/agent_config.h"
#include "link/byte_link.h"
#include "link/link_problem.h"
#include "pack/pack_status.h"

class PackPoller {
 public:
  // Called on the poll thread after every cycle; `good` when register 0x03
  // or 0x04 answered; `lastReply` is when the cycle's last read ended.
  using OnCycle = std::function<void(const PackStatus& status, bool good, const LinkProblem& problem,
                                     std::chrono::steady_clock::time_point lastReply)>;

  PackPoller(PackConfig pack, LineFactory makeLine, OnCycle onCycle);
  ~PackPoller();  // Stop()
  PackPoller(const PackPoller&) = delete;
  PackPoller& operator=(const PackPoller&) = delete;

  void Start();
  // Ends the wait or the cycle under way (within one read's time-out) and
  // joins the thread.
  void Stop();

 private:
  void Run(std::stop_token stop);

  PackConfig pack_;
  LineFactory makeLine_;
  OnCycle onCycle_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};
