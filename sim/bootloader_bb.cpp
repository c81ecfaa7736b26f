// The virtual BB bootloaders.  The BMS application hands over to them on a
// write to register 0x02; they then take BB frames
//   BB cmd len data.. check_hi check_lo CC
// and, once the end frame has come, write the image and hand back.
#include <algorithm>
#include <array>

#include "sim/bootloaders.h"
#include "upgrade/boot_frames.h"

namespace {

using namespace simboot;

constexpr uint16_t kBootCode = 0x6B2E;
constexpr uint16_t kSlaveBootCode = 0x5E1A;
constexpr size_t kBlock = 128;

struct BbFrame {
  uint8_t command;
  std::vector<uint8_t> data;
};

// Takes BB frames off the input.  Bytes that cannot start a frame, and a
// frame whose end byte is wrong, are skipped byte by byte; a complete frame
// with a wrong check is reported as `bad` (its command is still known).
class BbReader {
 public:
  explicit BbReader(bool crc) : crc_(crc) {}
  void Append(std::span<const uint8_t> data) { in_.Append(data); }
  void Clear() { in_.Clear(); }

  enum class Got { kNothing, kFrame, kBadCheck };
  Got Next(BbFrame& frame) {
    for (;;) {
      while (in_.size() && in_[0] != kBbStart) in_.Drop(1);
      if (in_.size() < 3) return Got::kNothing;
      const size_t len = in_[2];
      if (len > kBbMaxData) {
        in_.Drop(1);
        continue;
      }
      if (in_.size() < len + 6) return Got::kNothing;
      if (in_[len + 5] != kBbEnd) {
        in_.Drop(1);
        continue;
      }
      const auto covered = in_.First(len + 3).subspan(1);
      const uint16_t check = crc_ ? Crc16Modbus(covered) : ComplementSum(covered);
      const bool good = in_[len + 3] == (check >> 8) && in_[len + 4] == (check & 0xFF);
      frame.command = in_[1];
      frame.data.assign(covered.begin() + 2, covered.end());
      in_.Drop(len + 6);
      return good ? Got::kFrame : Got::kBadCheck;
    }
  }

 private:
  bool crc_;
  InputBuffer in_;
};

// What both BB bootloaders share: activation, the assembled image and its
// block bookkeeping.
class BbBootloaderBase : public SimBootloader {
 public:
  BbBootloaderBase(const SimBootOptions& options, bool crc) : options_(options), reader_(crc), faults_(options_) {}
  bool Active() const override { return active_; }

  // Every whole frame gets its protocol's answer (or none); a frame with a
  // wrong check goes to BadFrame instead.
  std::vector<SimReply> OnBytes(std::span<const uint8_t> data, uint64_t) override {
    std::vector<SimReply> replies;
    if (!active_) return replies;
    reader_.Append(data);
    BbFrame f;
    for (BbReader::Got got; active_ && (got = reader_.Next(f)) != BbReader::Got::kNothing;) {
      auto reply = got == BbReader::Got::kBadCheck ? BadFrame(f) : Take(f);
      if (reply && !reply->empty()) replies.push_back(Reply(*reply));
    }
    return replies;
  }

 protected:
  virtual std::optional<std::vector<uint8_t>> Take(const BbFrame& f) = 0;
  virtual std::optional<std::vector<uint8_t>> BadFrame(const BbFrame& f) = 0;

  void Start() {
    active_ = true;
    handshaken_ = false;
    image_.clear();
    nextBlock_ = 0;
    reader_.Clear();
  }
  // A block may be the next one, or the last accepted one again (its answer
  // was lost and the tool sent it once more).
  bool BlockInSequence(uint32_t k) const { return k == nextBlock_ || (nextBlock_ > 0 && k + 1 == nextBlock_); }
  void Store(uint32_t k, std::span<const uint8_t> block) {
    if (k == nextBlock_) {
      image_.insert(image_.end(), block.begin(), block.end());
      ++nextBlock_;
    } else {
      std::copy(block.begin(), block.end(), image_.begin() + size_t{k} * kBlock);
    }
  }
  void Finish() {
    WriteImage(options_, image_);
    active_ = false;  // the application runs again
  }

  SimBootOptions options_;
  BbReader reader_;
  FaultPlan faults_;
  bool active_ = false;
  bool handshaken_ = false;
  std::vector<uint8_t> image_;
  uint32_t nextBlock_ = 0;
};

// BB-SUM: a header frame (block number and complement sum), four 32-byte
// quarters, then a status query; the end frame carries 32 zero bytes.
class BbSumBootloader : public BbBootloaderBase {
 public:
  explicit BbSumBootloader(const SimBootOptions& options) : BbBootloaderBase(options, false) {}

  void Handover(uint16_t code) override {
    if (code == kBootCode) Start();
  }

 private:
  std::optional<std::vector<uint8_t>> BadFrame(const BbFrame&) override {
    Log(options_, "BB-SUM frame with a wrong check");
    blockGood_ = false;
    return std::nullopt;
  }

  std::optional<std::vector<uint8_t>> Take(const BbFrame& f) override {
    if (f.command == kBbHandshake) return Status();
    if (f.command == kBbBlock && f.data.size() == 32) {
      Header(f.data);
    } else if (f.command >= kBbQuarter1 && f.command < kBbQuarter1 + 4 && f.data.size() == 32) {
      const size_t q = f.command - kBbQuarter1;
      std::copy(f.data.begin(), f.data.end(), block_.begin() + q * 32);
      quarters_ |= 1u << q;
    } else if (f.command == kBbFinish && f.data == std::vector<uint8_t>(32, 0)) {
      Finish();
    } else {
      Log(options_, "BB-SUM frame not understood");
      blockGood_ = false;
    }
    return std::nullopt;
  }

  void Header(const std::vector<uint8_t>& h) {
    const uint32_t number = options_.avrHeader ? h[0] : (h[0] << 8 | h[1]);
    const size_t at = options_.avrHeader ? 1 : 2;
    expectedSum_ = static_cast<uint16_t>(h[at] << 8 | h[at + 1]);
    // The AVR bootloader counts blocks in 8 bits: take the block in sequence
    // whose low byte matches.
    pending_ = number;
    if (options_.avrHeader) {
      for (uint32_t k : {nextBlock_, nextBlock_ - 1})
        if ((k & 0xFF) == number) pending_ = k;
    }
    blockGood_ = BlockInSequence(pending_);
    if (!blockGood_) Log(options_, "BB-SUM block " + std::to_string(number) + " out of sequence");
    quarters_ = 0;
    headerSeen_ = true;
  }

  // The handshake, or the status of the block just sent.
  std::vector<uint8_t> Status() {
    if (!handshaken_ || !headerSeen_) {
      if (options_.noHandshake) return {};
      handshaken_ = true;
      return BuildBbSumFrame(kBbHandshake, std::array<uint8_t, 1>{0});
    }
    headerSeen_ = false;
    bool ok = blockGood_ && quarters_ == 0xF && ComplementSum(block_) == expectedSum_;
    if (ok && faults_.Refuse(pending_)) ok = false;
    if (ok) Store(pending_, block_);
    else Log(options_, "BB-SUM block " + std::to_string(pending_) + " refused");
    return BuildBbSumFrame(kBbHandshake, std::array<uint8_t, 1>{static_cast<uint8_t>(ok ? 0 : 1)});
  }

  std::array<uint8_t, kBlock> block_{};
  uint32_t pending_ = 0;
  uint16_t expectedSum_ = 0;
  unsigned quarters_ = 0;
  bool blockGood_ = false;
  bool headerSeen_ = false;
};

// BB-CRC: one frame per block (block number and 128 bytes), each answered;
// the end frame carries AA 55, the length and the 32-bit sum of the image.
class BbCrcBootloader : public BbBootloaderBase {
 public:
  explicit BbCrcBootloader(const SimBootOptions& options) : BbBootloaderBase(options, true) {}

  void Handover(uint16_t code) override {
    if (code == kBootCode || code == kSlaveBootCode) Start();
  }

 private:
  // A block with a wrong CRC is refused (status 2); other frames go unanswered.
  std::optional<std::vector<uint8_t>> BadFrame(const BbFrame& f) override {
    Log(options_, "BB-CRC frame with a wrong CRC");
    if (f.command == kBbBlock) return Answer(kBbBlock, 2, f.data);
    return std::nullopt;
  }

  // status, then the block number the answer refers to.
  static std::vector<uint8_t> Answer(uint8_t command, uint8_t status, const std::vector<uint8_t>& data) {
    const std::array<uint8_t, 3> a{status, data.size() > 0 ? data[0] : uint8_t{0},
                                   data.size() > 1 ? data[1] : uint8_t{0}};
    return BuildBbCrcFrame(command, a);
  }

  std::optional<std::vector<uint8_t>> Take(const BbFrame& f) override {
    if (f.command == kBbHandshake) {
      if (options_.noHandshake) return std::nullopt;
      handshaken_ = true;
      return Answer(kBbHandshake, 0, {});
    }
    if (f.command == kBbBlock) return Block(f.data);
    if (f.command == kBbFinish) {
      End(f.data);
      return std::nullopt;
    }
    Log(options_, "BB-CRC frame not understood");
    return std::nullopt;
  }

  std::vector<uint8_t> Block(const std::vector<uint8_t>& d) {
    const uint32_t k = d.size() >= 2 ? (d[0] << 8 | d[1]) : 0;
    bool ok = handshaken_ && d.size() == 2 + kBlock && BlockInSequence(k) && !faults_.Refuse(k);
    if (ok) Store(k, std::span(d).subspan(2));
    else Log(options_, "BB-CRC block " + std::to_string(k) + " refused");
    return Answer(kBbBlock, ok ? 0 : 1, d);
  }

  void End(const std::vector<uint8_t>& d) {
    auto be32 = [&](size_t at) {
      return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | d[at + 2] << 8 | d[at + 3];
    };
    if (d.size() != 10 || d[0] != 0xAA || d[1] != 0x55) {
      Log(options_, "BB-CRC end frame malformed");
      return;
    }
    uint32_t sum = 0;
    for (uint8_t b : image_) sum += b;
    if (be32(2) != image_.size() || be32(6) != sum) {
      Log(options_, "BB-CRC end frame: length or sum does not match the blocks received");
      return;
    }
    Finish();
  }
};

}  // namespace

std::unique_ptr<SimBootloader> MakeBbSumBootloader(const SimBootOptions& options) {
  return std::make_unique<BbSumBootloader>(options);
}

std::unique_ptr<SimBootloader> MakeBbCrcBootloader(const SimBootOptions& options) {
  return std::make_unique<BbCrcBootloader>(options);
}
