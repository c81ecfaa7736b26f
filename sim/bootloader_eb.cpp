// The virtual EB bootloader: woken by EB 01 00 04 80 22 at the application's
// line settings, then a fixed sequence of steps, 64-byte chunks addressed by
// offset, and a finish step after which it writes the image.
#include <algorithm>
#include <array>

#include "sim/bootloaders.h"
#include "upgrade/boot_frames.h"

namespace {

using namespace simboot;

constexpr size_t kChunk = 64;
constexpr uint32_t kMaxLength = 496 * 128;

class EbBootloader : public SimBootloader {
 public:
  explicit EbBootloader(const SimBootOptions& options) : options_(options), faults_(options_) {}

  bool Active() const override { return stage_ != Stage::kAsleep; }
  void Handover(uint16_t) override {}  // woken by its own frame only

  std::vector<SimReply> OnBytes(std::span<const uint8_t> data, uint64_t) override {
    in_.Append(data);
    std::vector<SimReply> replies;
    uint8_t command = 0;
    std::vector<uint8_t> body;
    while (NextFrame(command, body)) {
      auto reply = Take(command, body);
      if (!reply.empty()) replies.push_back(Reply(std::move(reply)));
    }
    return replies;
  }

 private:
  // The steps in the order the tool must send them.
  enum class Stage { kAsleep, kAwake, kBaudSet, kPrepared, kLengthSet, kReceiving, kFinished };

  // EB 01 00 L cmd data.. sum F5, with the sum checked.
  bool NextFrame(uint8_t& command, std::vector<uint8_t>& body) {
    for (;;) {
      while (in_.size() && in_[0] != kEbStart) in_.Drop(1);
      if (in_.size() < 5) return false;
      const size_t length = in_[3];
      if (in_[1] != 0x01 || in_[2] != 0x00 || length < 3 || length > kEbMaxData + 3) {
        in_.Drop(1);
        continue;
      }
      const size_t n = length - 3;
      if (in_.size() < n + 7) return false;
      const auto frame = in_.First(n + 7);
      const bool good = frame[n + 6] == kEbEnd && frame[n + 5] == EbSum(frame[4], frame[3], frame.subspan(5, n));
      if (!good) {
        if (stage_ != Stage::kAsleep) Log(options_, "EB frame with a wrong sum or end byte");
        in_.Drop(1);
        continue;
      }
      command = frame[4];
      body.assign(frame.begin() + 5, frame.begin() + 5 + static_cast<ptrdiff_t>(n));
      in_.Drop(n + 7);
      return true;
    }
  }

  static std::vector<uint8_t> Answer(uint8_t command, uint8_t code) {
    return BuildEbFrame(command, std::array<uint8_t, 1>{code});
  }
  static std::vector<uint8_t> Done() { return Answer(0x81, 0x11); }
  std::vector<uint8_t> Refuse(const std::string& why) {
    Log(options_, "EB: " + why);
    return Answer(0x81, 0xEE);
  }

  std::vector<uint8_t> Take(uint8_t command, const std::vector<uint8_t>& d) {
    const bool one = d.size() == 1;
    if (command == 0x80 && one && d[0] == 0x22) return Wake();
    if (stage_ == Stage::kAsleep) return {};
    if (command == 0x80 && one && d[0] == 0x55) return {};  // go: the tool reopens at 9600, no answer
    if (command == 0x81 && d.size() == 5 && d[0] == 0x33) {
      if (stage_ != Stage::kAwake) return Refuse("baud step out of order");
      if (d != std::vector<uint8_t>{0x33, 0x00, 0x00, 0x25, 0x80}) return Refuse("baud rate other than 9600");
      return Advance(Stage::kBaudSet);
    }
    if (command == 0x81 && one && d[0] == 0x44) return Step(Stage::kBaudSet, Stage::kPrepared, "step 0x44");
    if (command == 0x82 && d.size() == 4) return Length(d);
    if (command == 0x81 && one && d[0] == 0x55) return Step(Stage::kLengthSet, Stage::kReceiving, "step 0x55");
    if (command == 0x82 && d.size() == 4 + kChunk) return Chunk(d);
    if (command == 0x81 && one && d[0] == 0x66) return Finish();
    if (command == 0x81 && one && d[0] == 0x99) {
      stage_ = Stage::kAsleep;  // leave: the application starts
      return {};
    }
    return Refuse("request not understood");
  }

  std::vector<uint8_t> Wake() {
    if (options_.noHandshake) return {};
    stage_ = Stage::kAwake;
    image_.clear();
    received_ = 0;
    return Answer(0x80, 0x33);
  }

  std::vector<uint8_t> Advance(Stage next) {
    stage_ = next;
    return Done();
  }

  std::vector<uint8_t> Step(Stage from, Stage to, const char* what) {
    if (stage_ != from) return Refuse(std::string(what) + " out of order");
    return Advance(to);
  }

  std::vector<uint8_t> Length(const std::vector<uint8_t>& d) {
    if (stage_ != Stage::kPrepared) return Refuse("length out of order");
    const uint32_t length = d[2] << 8 | d[3];
    if (d[0] || d[1] || length == 0 || length % kChunk || length > kMaxLength)
      return Refuse("length " + std::to_string(length) + " not a whole number of chunks within the flash");
    image_.assign(length, 0xFF);
    return Advance(Stage::kLengthSet);
  }

  // 00, the offset in three bytes, 64 bytes.  A chunk is the next one, or the
  // last accepted one sent again.
  std::vector<uint8_t> Chunk(const std::vector<uint8_t>& d) {
    if (stage_ != Stage::kReceiving) return Refuse("chunk before the transfer was prepared");
    const uint32_t offset = uint32_t{d[1]} << 16 | d[2] << 8 | d[3];
    const bool next = offset == received_, again = received_ >= kChunk && offset + kChunk == received_;
    if (d[0] != 0 || offset + kChunk > image_.size() || !(next || again))
      return Refuse("chunk at offset " + std::to_string(offset) + " out of sequence");
    if (faults_.Refuse(offset / kChunk)) return Refuse("chunk " + std::to_string(offset / kChunk) + " refused");
    std::copy(d.begin() + 4, d.end(), image_.begin() + offset);
    if (next) received_ += kChunk;
    return Done();
  }

  std::vector<uint8_t> Finish() {
    if (stage_ != Stage::kReceiving || received_ != image_.size()) return Refuse("finish before every chunk came");
    WriteImage(options_, image_);
    return Advance(Stage::kFinished);
  }

  SimBootOptions options_;
  FaultPlan faults_;
  InputBuffer in_;
  Stage stage_ = Stage::kAsleep;
  std::vector<uint8_t> image_;
  uint32_t received_ = 0;
};

}  // namespace

std::unique_ptr<SimBootloader> MakeEbBootloader(const SimBootOptions& options) {
  return std::make_unique<EbBootloader>(options);
}
