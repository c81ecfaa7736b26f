#include "pack/poll_engine.h"

#include "base/configured_line.h"
#include "base/port_claim.h"
#include "link/transactions.h"

namespace {

constexpr uint32_t kSettleMs = 100;  // after opening, before the first request
constexpr uint32_t kBetweenMs = 30;  // between the basic, cell and text registers

void Announce(const std::function<void()>& event) {
  if (event) event();
}

// ReadBlock of `reg`; on success hands the data bytes to `decode`.
template <typename Decode>
bool ReadRegister(SerialLine& line, uint8_t reg, const std::stop_token& stop, Decode decode) {
  BlockBuffer block{};
  if (stop.stop_requested() || !ReadBlock(line, reg, block, stop)) return false;
  decode(std::span<const uint8_t>(block.data() + 1, block[0]));
  return true;
}

}  // namespace

void RunPollCycle(SerialLine& line, const SerialSettings& settings, PackStatus& status, std::atomic<int>& linkState,
                  const PollCycleEvents& events, std::stop_token stop, LinkProblem* problem) {
  if (!OpenConfiguredLine(line, settings, LineUse::kLivePoll)) {
    if (problem) *problem = ProblemOf(line);
    linkState = kLinkOpenFailed;
    Announce(events.onState);
    return;
  }
  linkState = kLinkReading;
  Announce(events.onState);

  Clock& clock = line.LinkClock();
  clock.SleepMs(kSettleMs);
  // A refused basic reply (too short) still proves the link works, as the
  // register did answer.
  if (ReadRegister(line, 0x03, stop, [&](auto data) { DecodeBasicInfo(status, data); })) linkState = kLinkRead;
  Pause(clock, kBetweenMs);
  if (ReadRegister(line, 0x04, stop, [&](auto data) { DecodeCellVoltages(status, data); })) linkState = kLinkRead;
  const LinkProblem failure = linkState == kLinkRead ? LinkProblem{} : ProblemOf(line);
  Pause(clock, kBetweenMs);
  ReadRegister(line, 0x05, stop, [&](auto data) { DecodeHardwareInfo(status, data); });
  if (settings.rtc) ReadRegister(line, 0x06, stop, [&](auto data) { DecodeClock(status, data); });
  if (problem) *problem = failure;

  Announce(events.onState);
  Announce(events.onDone);
  line.Close();
}

PollEngine::PollEngine(LineFactory makePort, Events events)
    : makePort_(std::move(makePort)), events_(std::move(events)) {}

PollEngine::~PollEngine() {
  RequestStop();
  WaitForCycle();
}

bool PollEngine::Tick(const SerialSettings& settings) {
  if (!IsPortFree()) return false;
  // The cycle gives the line up early when another feature asks for it.
  std::stop_source stopSource;
  PortClaim claim = PortClaim::TryTakeYielding(stopSource);
  if (!claim) return false;
  std::shared_ptr<SerialLine> line = makePort_ ? makePort_() : nullptr;
  if (!line) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cyclesRunning_;
    stop_ = stopSource;
  }
  StartCurrentWorker(std::move(claim), [this, line, settings, stop = stopSource.get_token()](PortClaim& held) {
    RunWorker(*line, settings, stop, held);
  });
  return true;
}

void PollEngine::RunWorker(SerialLine& line, const SerialSettings& settings, std::stop_token stop, PortClaim& claim) {
  bool published = false;
  // The cycle writes workingProblem_ before each state event, so the window
  // finds the cause of a state already when the event arrives.
  PollCycleEvents events{[this] {
                           {
                             std::lock_guard<std::mutex> lock(mutex_);
                             problem_ = workingProblem_;
                           }
                           Announce(events_.onState);
                         },
                         [this, &published] {
                           Publish();
                           published = true;
                         }};
  RunPollCycle(line, settings, working_, linkState_, events, stop, &workingProblem_);
  // Closed by the cycle; free the line before the window hears of the end.
  claim.Release();
  if (published) Announce(events_.onDone);
  std::lock_guard<std::mutex> lock(mutex_);
  --cyclesRunning_;
  cycleEnded_.notify_all();
}

void PollEngine::Publish() {
  std::lock_guard<std::mutex> lock(mutex_);
  published_ = working_;
  publishedState_ = linkState_.load();
}

int PollEngine::PublishedLinkState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return publishedState_;
}

int PollEngine::LinkState() const { return linkState_.load(); }

const PackStatus& PollEngine::Status() const { return published_; }

PackStatus PollEngine::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

LinkProblem PollEngine::Problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

bool PollEngine::CycleRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cyclesRunning_ > 0;
}

void PollEngine::RequestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_.request_stop();
}

void PollEngine::WaitForCycle() {
  std::unique_lock<std::mutex> lock(mutex_);
  cycleEnded_.wait(lock, [this] { return cyclesRunning_ == 0; });
}
