// Intel HEX firmware files.  Each record is read whole and its checksum
// verified before anything of it is used; a file that is damaged, cut short
// or lacks its end-of-file record is a read error, never a shorter image.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "upgrade/firmware_image.h"
#include "upgrade/file_bytes.h"

namespace {

// Far above any HEX file of a 120 KB image; a larger file is not firmware.
constexpr uint64_t kMaxHexFileBytes = 64u << 20;

constexpr uint8_t kTypeData = 0;
constexpr uint8_t kTypeEnd = 1;
constexpr uint8_t kTypeSegment = 2;  // extended segment address: base = value x 16
constexpr uint8_t kTypeLinear = 4;   // extended linear address: base = value x 0x10000

struct Record {
  uint8_t count = 0;
  uint16_t address = 0;
  uint8_t type = 0;
  std::array<uint8_t, 255> data{};
};

class HexCursor {
 public:
  explicit HexCursor(std::string_view text) : text_(text) {}

  bool Take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Two hexadecimal digits, either case.
  bool Byte(uint8_t& out) {
    int high = Digit(), low = high < 0 ? -1 : Digit();
    if (low < 0) return false;
    out = static_cast<uint8_t>(high * 16 + low);
    return true;
  }
  // CR LF, or LF alone.
  bool LineEnd() { return Take('\n') || (Take('\r') && Take('\n')); }
  void Skip(size_t count) { pos_ = std::min(text_.size(), pos_ + count); }
  bool StartsWith(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

 private:
  int Digit() {
    if (pos_ >= text_.size()) return -1;
    char c = text_[pos_++];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  std::string_view text_;
  size_t pos_ = 0;
};

// ':' count address type data checksum, with the checksum verified; the
// line end is left to the caller.
bool ReadRecord(HexCursor& in, Record& r) {
  uint8_t high = 0, low = 0, check = 0;
  if (!in.Take(':') || !in.Byte(r.count) || !in.Byte(high) || !in.Byte(low) || !in.Byte(r.type))
    return false;
  r.address = static_cast<uint16_t>(high << 8 | low);
  unsigned sum = r.count + high + low + r.type;
  for (unsigned k = 0; k < r.count; ++k) {
    if (!in.Byte(r.data[k])) return false;
    sum += r.data[k];
  }
  if (!in.Byte(check)) return false;
  return ((sum + check) & 0xFF) == 0;
}

// Where a record must sit when it is the first one the address rule applies to.
uint16_t FirstAddress(AddressRule rule) {
  switch (rule) {
    case AddressRule::kStm8: return 0x8800;
    case AddressRule::kHc32_136: return 0x1000;
    case AddressRule::kHc32L072: return 0x2000;
    case AddressRule::kAvr:
    case AddressRule::kNano100: break;
  }
  return 0x0000;
}

// Image offset of the byte at record address `a`; negative below the image.
// STM8: the application starts at 0x8800 above the bootloader's
// 0x8000..0x87FF, and addresses below 0x8000 are the next 64 KB page.
int64_t MapAddress(AddressRule rule, uint64_t extendedBase, uint16_t a) {
  switch (rule) {
    case AddressRule::kStm8: return a >= 0x8000 ? int64_t{a} - 0x8800 : int64_t{a} + 0x7800;
    case AddressRule::kHc32_136: return int64_t{a} - 0x1000;
    case AddressRule::kHc32L072: return static_cast<int64_t>(extendedBase) + a - 0x2000;
    case AddressRule::kAvr:
    case AddressRule::kNano100: break;
  }
  return a;
}

class HexImageBuilder {
 public:
  HexImageBuilder(const ChipProfile& profile, FirmwareImage& work) : profile_(profile), work_(work) {}

  // Applies one record other than the end record.
  LoadResult Apply(const Record& r) {
    const bool ruled = profile_.rule == AddressRule::kAvr || r.type == kTypeData;
    if (ruled) {
      if (profile_.firstRecordRule && !firstSeen_ && r.address != FirstAddress(profile_.rule))
        return LoadResult::kAddressMismatch;
      firstSeen_ = true;
      if (profile_.rule == AddressRule::kAvr && r.address >= 0x8800) return LoadResult::kAddressMismatch;
    }
    if (r.type == kTypeLinear || r.type == kTypeSegment) {
      uint64_t value = r.count == 1 ? r.data[0] : static_cast<uint64_t>(r.data[0]) << 8 | r.data[1];
      extendedBase_ = r.type == kTypeLinear ? value << 16 : value << 4;
    }
    if (r.type == kTypeData) Store(r);
    return LoadResult::kOk;
  }

  // The image length is the end of the highest-reaching record that stores
  // data, whatever order the records come in.  A file whose last data record
  // lies wholly below the image start does not fit the chip.
  uint32_t BlockCount() const { return lastBelowStart_ ? kBeyondChipBlocks : BlocksFor(maxEnd_); }

 private:
  void Store(const Record& r) {
    const int64_t offset = MapAddress(profile_.rule, extendedBase_, r.address);
    const int64_t end = offset + r.count;
    lastBelowStart_ = end <= 0;
    if (lastBelowStart_) return;
    maxEnd_ = std::max(maxEnd_, end);
    const int64_t size = static_cast<int64_t>(work_.data.size());
    for (int64_t k = std::max<int64_t>(0, -offset); k < r.count && offset + k < size; ++k)
      work_.data[static_cast<size_t>(offset + k)] = r.data[static_cast<size_t>(k)];
  }

  const ChipProfile& profile_;
  FirmwareImage& work_;
  bool firstSeen_ = false;
  bool lastBelowStart_ = false;
  uint64_t extendedBase_ = 0;
  int64_t maxEnd_ = 0;
};

// The SLAVE chips' files begin with a "SLAVE" line.
bool SkipSlaveHeader(HexCursor& in) {
  if (!in.StartsWith("SLAVE")) return false;
  in.Skip(5);
  if (in.Peek('\n'))
    in.Skip(1);
  else
    in.Skip(2);  // CR LF, or whatever two bytes end the header line
  return true;
}

LoadResult ParseHex(std::string_view text, const ChipProfile& profile, FirmwareImage& work) {
  HexCursor in(text);
  if (profile.format == ImageFormat::kHexWithHeader && !SkipSlaveHeader(in)) return LoadResult::kReadError;
  HexImageBuilder builder(profile, work);
  Record record;
  for (;;) {
    if (!ReadRecord(in, record)) return LoadResult::kReadError;
    if (record.count == 0 || record.type == kTypeEnd) break;
    if (!in.LineEnd()) return LoadResult::kReadError;
    if (LoadResult r = builder.Apply(record); r != LoadResult::kOk) return r;
  }
  work.blockCount = builder.BlockCount();
  return LoadResult::kOk;
}

}  // namespace

LoadResult LoadHexImage(const std::string& path, const ChipProfile& profile, FirmwareImage& image) {
  std::string text;
  if (LoadResult r = ReadFileBytes(path, kMaxHexFileBytes, text); r != LoadResult::kOk) return r;
  FirmwareImage work;
  work.data.assign(profile.ImageSize(), profile.fill);
  if (LoadResult r = ParseHex(text, profile, work); r != LoadResult::kOk) return r;
  ComputeBlockSums(work);
  image = std::move(work);
  return LoadResult::kOk;
}
