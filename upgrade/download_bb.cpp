// The two BB bootloader protocols.  The BMS application hands the line to
// its bootloader on a write to register 0x02; the bootloader then speaks BB
// frames at the upgrade baud rate.
#include <algorithm>
#include <array>
#include <optional>

#include "link/transactions.h"
#include "upgrade/boot_frames.h"
#include "upgrade/download.h"

namespace {

constexpr int kHandshakeAttempts = 3;
constexpr int kBlockAttempts = 3;
constexpr int kStatusQueries = 3;
constexpr uint8_t kBootAreaRegister = 0x02;
constexpr uint16_t kBootCode = 0x6B2E;
constexpr uint16_t kSlaveBootCode = 0x5E1A;  // the SLAVE chips' boot code
constexpr size_t kBbSumReply = 7;
constexpr size_t kBbCrcReply = 9;
constexpr size_t kStatusByte = 3;
constexpr size_t kQuarter = 32;

using FrameBuilder = std::vector<uint8_t> (*)(uint8_t, std::span<const uint8_t>);

struct BbWakeup {
  int bootWrites;  // how often the boot code is written
  uint16_t bootCode;
  size_t fillerBytes;  // of the handshake frame
  size_t replyLength;
  FrameBuilder build;
};

// Wake the bootloader and wait for its handshake reply (any reply of the
// full length; its content is not examined).
UpgradeResult WakeAndHandshake(BootSession& s, const BbWakeup& w) {
  std::vector<uint8_t> filler(w.fillerBytes);
  std::array<uint8_t, kBbCrcReply> reply{};
  for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
    s.Enter(BootStage::kWakeup);
    s.SetLine(s.AppBaud());
    s.ApplyAppParity();
    s.Wait(50);
    for (int i = 0; i < w.bootWrites; ++i) {
      WriteWord(s.line(), kBootAreaRegister, w.bootCode);  // the handshake decides
      s.Wait(10);
    }
    s.SetLine(s.UpgradeBaud());
    s.Wait(200);
    s.SetParityNone();
    s.Enter(BootStage::kHandshake);
    s.Filler(filler);
    if (!s.Send(w.build(kBbHandshake, filler))) return kUpgradeFailed;
    if (s.Collect(std::span(reply).first(w.replyLength), 500, 0)) return kUpgradeOk;
  }
  return kUpgradeFailed;
}

std::span<const uint8_t, kBlockSize> Block(const FirmwareImage& image, uint32_t k) {
  return std::span<const uint8_t, kBlockSize>(image.data.data() + size_t{k} * kBlockSize, kBlockSize);
}

// ---- BB-SUM -------------------------------------------------------------

// Block number and the block's complement sum; the AVR bootloader takes an
// 8-bit block number, the STM8 one a 16-bit number.
std::optional<std::array<uint8_t, kQuarter>> BbSumHeader(ChipType chip, uint32_t k, uint32_t sum) {
  std::array<uint8_t, kQuarter> h{};
  const auto sumHigh = static_cast<uint8_t>(sum >> 8), sumLow = static_cast<uint8_t>(sum);
  if (chip == ChipType::kAvr) {
    h[0] = static_cast<uint8_t>(k);
    h[1] = sumHigh;
    h[2] = sumLow;
  } else if (chip == ChipType::kStm8) {
    h[0] = static_cast<uint8_t>(k >> 8);
    h[1] = static_cast<uint8_t>(k);
    h[2] = sumHigh;
    h[3] = sumLow;
  } else {
    return std::nullopt;
  }
  return h;
}

// Up to three status queries; true when the bootloader reports status 0.
bool QueryBlockStatus(BootSession& s) {
  std::array<uint8_t, kQuarter> filler;
  std::array<uint8_t, kBbSumReply> reply;
  for (int query = 0; query < kStatusQueries; ++query) {
    s.Filler(filler);
    if (!s.Send(BuildBbSumFrame(kBbHandshake, filler))) continue;
    if (!s.Collect(reply, 1000, 10)) continue;
    return reply[kStatusByte] == 0;  // another status fails the attempt at once
  }
  return false;
}

// One attempt: the header, the four quarters, then the status.
bool SendBbSumBlock(BootSession& s, std::span<const uint8_t> header, std::span<const uint8_t, kBlockSize> block) {
  if (!s.Send(BuildBbSumFrame(kBbBlock, header))) return false;
  s.Wait(30);
  for (uint8_t q = 0; q < 4; ++q) {
    if (!s.Send(BuildBbSumFrame(static_cast<uint8_t>(kBbQuarter1 + q), block.subspan(q * kQuarter, kQuarter))))
      return false;
    s.Wait(30);
  }
  s.Wait(50);
  return QueryBlockStatus(s);
}

// ---- BB-CRC -------------------------------------------------------------

bool SendBbCrcBlock(BootSession& s, const std::vector<uint8_t>& frame) {
  std::array<uint8_t, kBbCrcReply> reply;
  return s.Send(frame) && s.Collect(reply, 500, 10) && reply[kStatusByte] == 0;
}

// AA 55, the length sent and the 32-bit sum of those bytes, both big-endian.
std::array<uint8_t, 10> BbCrcEndData(const FirmwareImage& image) {
  const uint32_t length = image.blockCount * kBlockSize;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += image.data[i];
  return {0xAA,
          0x55,
          static_cast<uint8_t>(length >> 24),
          static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length),
          static_cast<uint8_t>(sum >> 24),
          static_cast<uint8_t>(sum >> 16),
          static_cast<uint8_t>(sum >> 8),
          static_cast<uint8_t>(sum)};
}

bool IsBbCrcChip(ChipType chip) {
  const ChipProfile* profile = FindChipProfile(static_cast<int>(chip));
  return profile && profile->protocol == BootProtocol::kBbCrc;
}

bool IsSlaveChip(ChipType chip) { return chip == ChipType::kHc32_136Slave || chip == ChipType::kNano100Slave; }

}  // namespace

UpgradeResult DownloadBbSum(BootSession& s) {
  const FirmwareImage& image = s.image();
  if (image.blockSum.size() < image.blockCount) return kUpgradeFailed;
  if (UpgradeResult r = WakeAndHandshake(s, {2, kBootCode, kQuarter, kBbSumReply, BuildBbSumFrame}); r != kUpgradeOk)
    return r;
  s.Enter(BootStage::kBlocks);
  for (uint32_t k = 0; k < image.blockCount; ++k) {
    bool accepted = false;
    for (int attempt = 0; attempt < kBlockAttempts && !accepted; ++attempt) {
      auto header = BbSumHeader(s.job().chip, k, image.blockSum[k]);
      if (!header) return kUpgradeUnsupported;
      accepted = SendBbSumBlock(s, *header, Block(image, k));
    }
    if (!accepted) return kUpgradeFailed;
    s.Progress(k, image.blockCount, k + 1);
  }
  s.Enter(BootStage::kEnd);
  const std::array<uint8_t, kQuarter> zeros{};
  const auto end = BuildBbSumFrame(kBbFinish, zeros);
  for (int i = 0; i < 2; ++i)
    if (!s.Send(end)) return kUpgradeFailed;
  return kUpgradeOk;
}

UpgradeResult DownloadBbCrc(BootSession& s) {
  const FirmwareImage& image = s.image();
  const uint16_t code = IsSlaveChip(s.job().chip) ? kSlaveBootCode : kBootCode;
  if (UpgradeResult r = WakeAndHandshake(s, {1, code, 1, kBbCrcReply, BuildBbCrcFrame}); r != kUpgradeOk) return r;
  std::vector<uint8_t> data(2 + kBlockSize);
  s.Enter(BootStage::kBlocks);
  for (uint32_t k = 0; k < image.blockCount; ++k) {
    if (!IsBbCrcChip(s.job().chip)) return kUpgradeUnsupported;
    data[0] = static_cast<uint8_t>(k >> 8);
    data[1] = static_cast<uint8_t>(k);
    const auto block = Block(image, k);
    std::copy(block.begin(), block.end(), data.begin() + 2);
    const auto frame = BuildBbCrcFrame(kBbBlock, data);
    bool accepted = false;
    for (int attempt = 0; attempt < kBlockAttempts && !accepted; ++attempt) accepted = SendBbCrcBlock(s, frame);
    s.Wait(10);
    if (!accepted) return kUpgradeFailed;
    s.Progress(k, image.blockCount, k + 1);
  }
  s.Enter(BootStage::kEnd);
  const auto end = BuildBbCrcFrame(kBbFinish, BbCrcEndData(image));
  for (int i = 0; i < 2; ++i) {
    s.Wait(100);
    if (!s.Send(end)) return kUpgradeFailed;
  }
  return kUpgradeOk;
}
