// Intel HEX firmware files.  Each record is read whole and its checksum
// verified before anything of it is used; a file that is damaged, cut short
// or lacks its end-of-file record is a read error, never a shorter image.
// Every data byte is placed by its full address (extended segment or linear
// base plus the record address), so nothing is ever folded onto another part
// of the image: a byte below the image start stores nothing, a byte beyond
// the image end refuses the file.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "upgrade/file_bytes.h"
#include "upgrade/firmware_image.h"

namespace {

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
  // Nothing but line ends, blanks and a DOS end-of-file mark remain.
  bool OnlyBlankLeft() const { return text_.find_first_not_of(" \t\r\n\x1A", pos_) == std::string_view::npos; }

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
  if (!in.Take(':') || !in.Byte(r.count) || !in.Byte(high) || !in.Byte(low) || !in.Byte(r.type)) return false;
  r.address = static_cast<uint16_t>(high << 8 | low);
  unsigned sum = r.count + high + low + r.type;
  for (unsigned k = 0; k < r.count; ++k) {
    if (!in.Byte(r.data[k])) return false;
    sum += r.data[k];
  }
  if (!in.Byte(check)) return false;
  return ((sum + check) & 0xFF) == 0;
}

// Full address of the image's first byte.  STM8: the application starts at
// 0x8800, above the bootloader's own 0x8000..0x87FF; its second 64 KB page
// is reached through an extended address like any other.
uint32_t ImageStart(AddressRule rule) {
  switch (rule) {
    case AddressRule::kStm8: return 0x8800;
    case AddressRule::kHc32_136: return 0x1000;
    case AddressRule::kHc32L072: return 0x2000;
    case AddressRule::kAvr:
    case AddressRule::kNano100: break;
  }
  return 0x0000;
}

class HexImageBuilder {
 public:
  HexImageBuilder(const ChipProfile& profile, FirmwareImage& work)
      : profile_(profile), work_(work), start_(ImageStart(profile.rule)) {}

  // Applies one record other than the end record.
  LoadResult Apply(const Record& r) {
    if (r.count == 0) return LoadResult::kOk;  // an empty record carries nothing
    const bool ruled = profile_.rule == AddressRule::kAvr || r.type == kTypeData;
    if (ruled) {
      if (profile_.firstRecordRule && !firstSeen_ && FullAddress(r) != start_) return LoadResult::kAddressMismatch;
      firstSeen_ = true;
      if (profile_.rule == AddressRule::kAvr && r.address >= 0x8800) return LoadResult::kAddressMismatch;
    }
    if (r.type == kTypeLinear || r.type == kTypeSegment) {
      uint64_t value = r.count == 1 ? r.data[0] : static_cast<uint64_t>(r.data[0]) << 8 | r.data[1];
      extendedBase_ = r.type == kTypeLinear ? value << 16 : value << 4;
    }
    return r.type == kTypeData ? Store(r) : LoadResult::kOk;
  }

  bool StoredAny() const { return storedAny_; }
  // The image length is the end of the highest-reaching record that stores
  // data, whatever order the records come in.  A file whose last data record
  // lies wholly below the image start does not fit the chip.
  uint32_t BlockCount() const { return lastBelowStart_ ? kBeyondChipBlocks : BlocksFor(maxEnd_); }

 private:
  int64_t FullAddress(const Record& r) const { return static_cast<int64_t>(extendedBase_) + r.address; }

  // A byte below the image start stores nothing; one past its end means the
  // file is built for a larger chip or another memory map.
  LoadResult Store(const Record& r) {
    const int64_t offset = FullAddress(r) - start_;
    const int64_t end = offset + r.count;
    const int64_t size = static_cast<int64_t>(work_.data.size());
    if (end > size) return LoadResult::kAddressMismatch;
    lastBelowStart_ = end <= 0;
    if (lastBelowStart_) return LoadResult::kOk;
    maxEnd_ = std::max(maxEnd_, end);
    for (int64_t k = std::max<int64_t>(0, -offset); k < r.count; ++k)
      work_.data[static_cast<size_t>(offset + k)] = r.data[static_cast<size_t>(k)];
    storedAny_ = true;
    return LoadResult::kOk;
  }

  const ChipProfile& profile_;
  FirmwareImage& work_;
  const int64_t start_;
  bool firstSeen_ = false;
  bool lastBelowStart_ = false;
  bool storedAny_ = false;
  uint64_t extendedBase_ = 0;
  int64_t maxEnd_ = 0;
};

// The SLAVE chips' files begin with a "SLAVE" line.
bool SkipSlaveHeader(HexCursor& in) {
  if (!in.StartsWith("SLAVE")) return false;
  in.Skip(5);
  if (in.Peek('\n')) in.Skip(1);
  else in.Skip(2);  // CR LF, or whatever two bytes end the header line
  return true;
}

LoadResult ParseHex(std::string_view text, const ChipProfile& profile, FirmwareImage& work) {
  HexCursor in(text);
  if (profile.format == ImageFormat::kHexWithHeader && !SkipSlaveHeader(in)) return LoadResult::kReadError;
  HexImageBuilder builder(profile, work);
  Record record;
  for (;;) {
    if (!ReadRecord(in, record)) return LoadResult::kReadError;
    if (record.type == kTypeEnd) break;
    if (!in.LineEnd()) return LoadResult::kReadError;
    if (LoadResult r = builder.Apply(record); r != LoadResult::kOk) return r;
  }
  // Only the end record ends a file: anything after it (a second file pasted
  // on, say) makes the whole file suspect.
  if (!in.OnlyBlankLeft()) return LoadResult::kReadError;
  if (!builder.StoredAny()) return LoadResult::kNoData;
  work.blockCount = builder.BlockCount();
  return LoadResult::kOk;
}

}  // namespace

std::optional<AddressSpan> HexDataSpan(std::string_view text, bool slaveHeader) {
  HexCursor in(text);
  if (slaveHeader && !SkipSlaveHeader(in)) return std::nullopt;
  Record r;
  uint64_t base = 0;
  std::optional<AddressSpan> span;
  for (;;) {
    if (!ReadRecord(in, r)) return std::nullopt;
    if (r.type == kTypeEnd) break;
    if (!in.LineEnd()) return std::nullopt;
    if ((r.type == kTypeLinear || r.type == kTypeSegment) && r.count > 0) {
      const uint64_t value = r.count == 1 ? r.data[0] : static_cast<uint64_t>(r.data[0]) << 8 | r.data[1];
      base = r.type == kTypeLinear ? value << 16 : value << 4;
    }
    if (r.type != kTypeData || r.count == 0) continue;
    const uint64_t first = base + r.address, end = first + r.count;
    if (!span) span = AddressSpan{first, end};
    span->first = std::min(span->first, first);
    span->end = std::max(span->end, end);
  }
  return span;
}

AddressSpan ChipArea(const ChipProfile& profile) {
  const uint64_t start = ImageStart(profile.rule);
  return {start, start + profile.ImageSize()};
}

std::optional<AddressSpan> HexFileSpan(const std::string& path, const ChipProfile& profile) {
  std::string text;
  if (ReadWholeFile(path, kMaxHexFileBytes, text) != FileRead::kOk) return std::nullopt;
  return HexDataSpan(text, profile.format == ImageFormat::kHexWithHeader);
}

LoadResult ParseHexImage(std::string_view content, const ChipProfile& profile, FirmwareImage& image) {
  FirmwareImage work;
  work.data.assign(profile.ImageSize(), profile.fill);
  if (LoadResult r = ParseHex(content, profile, work); r != LoadResult::kOk) return r;
  ComputeBlockSums(work);
  image = std::move(work);
  return LoadResult::kOk;
}

LoadResult LoadHexImage(const std::string& path, const ChipProfile& profile, FirmwareImage& image) {
  std::string text;
  if (LoadResult r = LoadResultOf(ReadWholeFile(path, kMaxHexFileBytes, text)); r != LoadResult::kOk) return r;
  return ParseHexImage(text, profile, image);
}
