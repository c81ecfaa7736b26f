// The virtual AA55 bootloader: woken by A5 A5 and its 4-byte wake-up code,
// answering with its 6-byte wake-up answer; then 135-byte packets
//   AA 55 num_hi num_lo count data[128] crc_lo crc_hi
// each answered A5 A5 num_hi num_lo status sum.  A count below 128 marks the
// last packet (0: the image ends with a whole block).
#include <algorithm>
#include <array>

#include "sim/bootloaders.h"
#include "upgrade/boot_frames.h"

namespace {

using namespace simboot;

constexpr size_t kBlock = 128;
constexpr uint8_t kAccepted = 0x30;
constexpr uint8_t kRefused = 0x31;
constexpr uint8_t kFinished = 0x55;

class Aa55Bootloader : public SimBootloader {
 public:
  explicit Aa55Bootloader(const SimBootOptions& options) : options_(options), faults_(options_) {}

  bool Active() const override { return active_; }
  void Handover(uint16_t) override {}  // woken by its own frame only

  std::vector<SimReply> OnBytes(std::span<const uint8_t> data, uint64_t) override {
    in_.Append(data);
    std::vector<SimReply> replies;
    for (;;) {
      std::vector<uint8_t> reply;
      if (!(active_ ? NextPacket(reply) : NextWakeUp(reply))) break;
      if (!reply.empty()) replies.push_back(Reply(std::move(reply)));
    }
    return replies;
  }

 private:
  bool NextWakeUp(std::vector<uint8_t>& reply) {
    while (in_.size() && in_[0] != 0xA5) in_.Drop(1);
    if (in_.size() < 6) return false;
    const auto request = in_.First(6);
    const bool match = request[1] == 0xA5 &&
                       std::equal(options_.aa55.wakeCode.begin(), options_.aa55.wakeCode.end(), request.begin() + 2);
    if (!match) {
      in_.Drop(1);
      return true;
    }
    in_.Drop(6);
    if (options_.noHandshake) return true;
    active_ = true;
    image_.clear();
    nextPacket_ = 1;
    reply.assign(options_.aa55.wakeAnswer.begin(), options_.aa55.wakeAnswer.end());
    return true;
  }

  bool NextPacket(std::vector<uint8_t>& reply) {
    while (in_.size() && in_[0] != 0xAA) in_.Drop(1);
    if (in_.size() >= 2 && in_[1] != 0x55) {
      in_.Drop(1);
      return true;
    }
    if (in_.size() < kAa55PacketSize) return false;
    std::array<uint8_t, kAa55PacketSize> p;
    std::copy_n(in_.First(kAa55PacketSize).begin(), kAa55PacketSize, p.begin());
    in_.Drop(kAa55PacketSize);
    reply = Take(p);
    return true;
  }

  std::vector<uint8_t> Answer(const std::array<uint8_t, kAa55PacketSize>& p, uint8_t status) {
    return {0xA5, 0xA5, p[2], p[3], status, static_cast<uint8_t>(0xA5 + 0xA5 + p[2] + p[3] + status)};
  }

  std::vector<uint8_t> Take(const std::array<uint8_t, kAa55PacketSize>& p) {
    const uint16_t crc = Crc16Modbus(std::span(p).first(kAa55PacketSize - 2));
    const uint32_t number = p[2] << 8 | p[3];
    const uint8_t count = p[4];
    if (p[133] != (crc & 0xFF) || p[134] != (crc >> 8)) return Refuse(p, "packet with a wrong CRC");
    const bool next = number == nextPacket_, again = number + 1 == nextPacket_ && number > 0;
    if (!(next || again)) return Refuse(p, "packet " + std::to_string(number) + " out of sequence");
    if (count > kBlock) return Refuse(p, "count above 128");
    if (faults_.Refuse(number - 1)) return Refuse(p, "packet " + std::to_string(number) + " refused");

    const size_t at = size_t{number - 1} * kBlock;
    image_.resize(std::max(image_.size(), at + kBlock));
    std::copy_n(p.begin() + 5, kBlock, image_.begin() + static_cast<ptrdiff_t>(at));
    if (next) ++nextPacket_;
    if (options_.earlyEndPacket == number) {
      End(at + kBlock);
      return Answer(p, kFinished);
    }
    if (count < kBlock) End(at + (count ? count : kBlock));
    return Answer(p, kAccepted);
  }

  std::vector<uint8_t> Refuse(const std::array<uint8_t, kAa55PacketSize>& p, const std::string& why) {
    Log(options_, "AA55: " + why);
    return Answer(p, kRefused);
  }

  void End(size_t length) {
    image_.resize(length);
    WriteImage(options_, image_);
    active_ = false;
  }

  SimBootOptions options_;
  FaultPlan faults_;
  InputBuffer in_;
  bool active_ = false;
  std::vector<uint8_t> image_;
  uint32_t nextPacket_ = 1;
};

}  // namespace

std::unique_ptr<SimBootloader> MakeAa55Bootloader(const SimBootOptions& options) {
  return std::make_unique<Aa55Bootloader>(options);
}
