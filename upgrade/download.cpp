#include "upgrade/download.h"

#include <iterator>

#include "base/configured_line.h"
#include "base/serial_settings.h"

namespace {

constexpr uint32_t kSuccessWaitMs = 500;
constexpr int kRawBootBaud = 9600;

// The image must hold every block it claims, within the chip's area: the
// caller's block-count check is repeated here so that a mismatched image is
// never sent, whoever started the download.
bool ImageSendable(const FirmwareImage* image, const ChipProfile& profile) {
  if (!image || image->blockCount > profile.maxBlocks) return false;
  const uint64_t length = uint64_t{image->blockCount} * kBlockSize;
  if (image->data.size() < length) return false;
  if (profile.format == ImageFormat::kRaw) return image->paddedLength == length;
  return image->blockSum.size() >= image->blockCount;
}

}  // namespace

int UpgradeBaudRate(int baudIndex, int fallback) {
  return baudIndex >= 0 && baudIndex < static_cast<int>(std::size(kUpgradeBaudRates)) ? kUpgradeBaudRates[baudIndex]
                                                                                      : fallback;
}

int UpgradeBaudIndex(const std::string& rate) {
  for (size_t i = 0; i < std::size(kUpgradeBaudRates); ++i)
    if (rate == std::to_string(kUpgradeBaudRates[i])) return static_cast<int>(i);
  return -1;
}

size_t CollectReply(ByteLink& link, std::span<uint8_t> reply, uint32_t windowMs, uint32_t pauseMs) {
  Clock& clock = link.LinkClock();
  const uint64_t start = clock.TickMs();
  size_t got = 0;
  while (got < reply.size()) {
    got += link.Read(reply.data() + got, reply.size() - got);
    if (got >= reply.size()) break;
    if (pauseMs) Pause(clock, pauseMs);
    if (clock.TickMs() - start >= windowMs) break;
  }
  return got;
}

BootSession::BootSession(SerialLine& line, const UpgradeJob& job)
    : line_(line), job_(job), random_(std::random_device{}()) {}

void BootSession::Wait(uint32_t ms) { Pause(line_.LinkClock(), ms); }

void BootSession::SetLine(int baudRate) { line_.Reconfigure(baudRate, 0); }

void BootSession::ApplyAppParity() {
  if (char letter = ParityLetter(job_.serial.parityIndex)) line_.SetParity(letter);
}

void BootSession::SetParityNone() { line_.SetParity('N'); }

void BootSession::ReopenAt9600() {
  Wait(200);
  line_.Close();
  Wait(100);
  OpenConfiguredLine(line_, job_.serial, LineUse::kDownload, kRawBootBaud);
  SetLine(kRawBootBaud);
  SetParityNone();
}

bool BootSession::Send(std::span<const uint8_t> request) {
  line_.DiscardInput();
  return line_.Write(request.data(), request.size());
}

bool BootSession::Collect(std::span<uint8_t> reply, uint32_t windowMs, uint32_t pauseMs) {
  const size_t received = CollectReply(line_, reply, windowMs, pauseMs);
  heard_ += static_cast<uint32_t>(received);
  return received == reply.size();
}

void BootSession::Progress(uint64_t done, uint64_t total, uint32_t blocksDone) {
  Report(total ? static_cast<int>(100 * done / total) : 0, blocksDone);
}

void BootSession::ProgressDone() {
  Report(100, blocksDone_);
  Enter(BootStage::kDone);
}

void BootSession::Enter(BootStage stage) {
  stage_ = stage;
  if (job_.onStage) job_.onStage(Now());
}

void BootSession::ReportWhereStopped() {
  if (job_.onStage) job_.onStage(Now());
}

void BootSession::Report(int percent, uint32_t blocksDone) {
  percent_ = percent;
  blocksDone_ = blocksDone;
  if (job_.onProgress) job_.onProgress(Now());
}

UpgradeProgress BootSession::Now() const {
  return {percent_, blocksDone_, job_.image ? job_.image->blockCount : 0, stage_, heard_};
}

void BootSession::Filler(std::span<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_() >> 8);
}

DownloadProcedure ProcedureForChip(ChipType chip) {
  const ChipProfile* profile = FindChipProfile(static_cast<int>(chip));
  if (!profile) return nullptr;
  switch (profile->protocol) {
    case BootProtocol::kBbSum: return DownloadBbSum;
    case BootProtocol::kBbCrc: return DownloadBbCrc;
    case BootProtocol::kEb: return DownloadEb;
    case BootProtocol::kAa55: return DownloadAa55;
    case BootProtocol::kNone: break;
  }
  return nullptr;
}

UpgradeResult RunDownload(SerialLine& line, const UpgradeJob& job) {
  BootSession session(line, job);
  session.Progress(0, 1, 0);
  const ChipProfile* profile = FindChipProfile(static_cast<int>(job.chip));
  const DownloadProcedure procedure = ProcedureForChip(job.chip);
  if (!profile || !procedure) return kUpgradeUnsupported;
  if (!ImageSendable(job.image.get(), *profile)) return kUpgradeFailed;
  if (!OpenConfiguredLine(line, job.serial, LineUse::kDownload)) return kUpgradeOpenFailed;
  UpgradeResult result = procedure(session);
  if (result == kUpgradeOk) {
    session.Wait(kSuccessWaitMs);
    session.ProgressDone();
  } else {
    session.ReportWhereStopped();  // with what the last attempt heard
  }
  line.Close();
  return result;
}
