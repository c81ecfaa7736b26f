// The bootloaders that take raw images, EB and AA55.  Each is woken by a
// frame of its own at the application's line settings; the line is then
// opened again at 9600 baud for the transfer.
#include <algorithm>
#include <array>

#include "upgrade/boot_frames.h"
#include "upgrade/download.h"

namespace {

constexpr int kWakeAttempts = 5;
constexpr int kStepAttempts = 5;
constexpr int kChunkAttempts = 3;
constexpr int kPacketAttempts = 3;
constexpr uint32_t kReplyWindowMs = 500;

// ---- EB -----------------------------------------------------------------

constexpr size_t kEbReply = 8;
constexpr size_t kEbChunk = 64;
constexpr uint8_t kEbWake = 0x80;
constexpr uint8_t kEbStep = 0x81;
constexpr uint8_t kEbData = 0x82;

bool EbReplyIs(const std::array<uint8_t, kEbReply>& reply, uint8_t b4, uint8_t b5) {
  return reply[4] == b4 && reply[5] == b5;
}

// A request answered by 81 11, at most five attempts, each after 100 ms.
UpgradeResult EbStep(BootSession& s, uint8_t command, std::span<const uint8_t> data) {
  const auto frame = BuildEbFrame(command, data);
  std::array<uint8_t, kEbReply> reply;
  for (int attempt = 0; attempt < kStepAttempts; ++attempt) {
    s.Wait(100);
    if (!s.Send(frame)) return kUpgradeFailed;
    if (s.Collect(reply, kReplyWindowMs, 0) && EbReplyIs(reply, 0x81, 0x11)) return kUpgradeOk;
  }
  return kUpgradeFailed;
}

UpgradeResult EbWake(BootSession& s) {
  const uint8_t wake[] = {0x22};
  const auto frame = BuildEbFrame(kEbWake, wake);
  std::array<uint8_t, kEbReply> reply;
  s.Enter(BootStage::kWakeup);
  for (int attempt = 0; attempt < kWakeAttempts; ++attempt) {
    s.SetLine(s.AppBaud());
    s.ApplyAppParity();
    s.Wait(100);
    if (!s.Send(frame)) return kUpgradeFailed;
    if (s.Collect(reply, kReplyWindowMs, 0) && EbReplyIs(reply, 0x80, 0x33)) return kUpgradeOk;
  }
  return kUpgradeFailed;
}

bool SendEbChunk(BootSession& s, const std::vector<uint8_t>& frame) {
  std::array<uint8_t, kEbReply> reply;
  return s.Send(frame) && s.Collect(reply, kReplyWindowMs, 10) && EbReplyIs(reply, 0x81, 0x11);
}

std::vector<uint8_t> EbChunkFrame(const FirmwareImage& image, uint32_t offset) {
  std::array<uint8_t, 4 + kEbChunk> data{0x00, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                                         static_cast<uint8_t>(offset)};
  std::copy_n(image.data.begin() + offset, kEbChunk, data.begin() + 4);
  return BuildEbFrame(kEbData, data);
}

// ---- AA55 ---------------------------------------------------------------

constexpr size_t kAa55Reply = 6;
constexpr uint8_t kAa55Accepted = 0x30;
constexpr uint8_t kAa55Finished = 0x55;

UpgradeResult Aa55Wake(BootSession& s) {
  const Aa55Settings& settings = s.job().aa55;
  std::array<uint8_t, 6> request{0xA5, 0xA5};
  std::copy(settings.wakeCode.begin(), settings.wakeCode.end(), request.begin() + 2);
  std::array<uint8_t, kAa55Reply> reply;
  s.Enter(BootStage::kWakeup);
  for (int attempt = 0; attempt < kWakeAttempts; ++attempt) {
    s.SetLine(s.AppBaud());
    s.ApplyAppParity();
    s.Wait(100);
    if (!s.Send(request)) return kUpgradeFailed;
    if (s.Collect(reply, kReplyWindowMs, 0) && reply == settings.wakeAnswer) return kUpgradeOk;
  }
  return kUpgradeFailed;
}

enum class PacketAnswer { kNone, kAccepted, kFinished };

// One attempt: 150 ms, the packet, a reply A5 A5 .. .. status.
PacketAnswer SendAa55Packet(BootSession& s, const std::vector<uint8_t>& packet) {
  std::array<uint8_t, kAa55Reply> reply;
  s.Wait(150);
  if (!s.Send(packet) || !s.Collect(reply, kReplyWindowMs, 10)) return PacketAnswer::kNone;
  if (reply[0] != 0xA5 || reply[1] != 0xA5) return PacketAnswer::kNone;
  if (reply[4] == kAa55Accepted) return PacketAnswer::kAccepted;
  if (reply[4] == kAa55Finished) return PacketAnswer::kFinished;
  return PacketAnswer::kNone;
}

}  // namespace

UpgradeResult DownloadEb(BootSession& s) {
  const FirmwareImage& image = s.image();
  // The length request carries the image length in two bytes.
  if (image.paddedLength > 0xFFFF || image.paddedLength % kEbChunk) return kUpgradeFailed;
  if (UpgradeResult r = EbWake(s); r != kUpgradeOk) return r;
  const uint8_t go[] = {0x55};
  s.Send(BuildEbFrame(kEbWake, go));  // no answer is read
  s.ReopenAt9600();

  s.Enter(BootStage::kHandshake);
  const uint8_t baud[] = {0x33, 0x00, 0x00, 0x25, 0x80};  // 9600, the transfer's line speed
  const uint8_t step44[] = {0x44}, step55[] = {0x55}, finish[] = {0x66}, leave[] = {0x99};
  const uint8_t length[] = {0x00, 0x00, static_cast<uint8_t>(image.paddedLength >> 8),
                            static_cast<uint8_t>(image.paddedLength)};
  struct Step {
    uint8_t command;
    std::span<const uint8_t> data;
  };
  for (const Step& step : {Step{kEbStep, baud}, Step{kEbStep, step44}, Step{kEbData, length}, Step{kEbStep, step55}}) {
    if (UpgradeResult r = EbStep(s, step.command, step.data); r != kUpgradeOk) return r;
  }

  s.Enter(BootStage::kBlocks);
  const uint32_t chunks = image.paddedLength / kEbChunk;
  for (uint32_t c = 0; c < chunks; ++c) {
    const auto frame = EbChunkFrame(image, c * kEbChunk);
    bool accepted = false;
    for (int attempt = 0; attempt < kChunkAttempts && !accepted; ++attempt) accepted = SendEbChunk(s, frame);
    if (!accepted) return kUpgradeFailed;
    s.Progress(c, chunks, (c + 1) * kEbChunk / kBlockSize);
  }

  s.Enter(BootStage::kVerify);
  if (UpgradeResult r = EbStep(s, kEbStep, finish); r != kUpgradeOk) return r;
  s.Send(BuildEbFrame(kEbStep, leave));  // no answer is read
  return kUpgradeOk;
}

UpgradeResult DownloadAa55(BootSession& s) {
  const FirmwareImage& image = s.image();
  if (UpgradeResult r = Aa55Wake(s); r != kUpgradeOk) return r;
  s.ReopenAt9600();
  s.Enter(BootStage::kBlocks);
  for (uint32_t k = 0; k < image.blockCount; ++k) {
    const bool last = k + 1 == image.blockCount;
    const uint8_t count = last ? image.tailLength : static_cast<uint8_t>(kBlockSize);
    const auto block = std::span<const uint8_t, kBlockSize>(image.data.data() + size_t{k} * kBlockSize, kBlockSize);
    const auto packet = BuildAa55Packet(static_cast<uint16_t>(k + 1), count, block);
    PacketAnswer answer = PacketAnswer::kNone;
    for (int attempt = 0; attempt < kPacketAttempts && answer == PacketAnswer::kNone; ++attempt)
      answer = SendAa55Packet(s, packet);
    if (answer == PacketAnswer::kNone) return kUpgradeFailed;
    if (answer == PacketAnswer::kFinished) return kUpgradeOk;  // the bootloader has all it needs
    s.Progress(k, image.blockCount, k + 1);
  }
  return kUpgradeOk;
}
