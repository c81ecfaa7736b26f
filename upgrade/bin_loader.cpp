// Raw firmware images: the bytes of the application area from its first
// byte on, read in 128-byte blocks.
#include <algorithm>
#include <string>

#include "upgrade/file_bytes.h"
#include "upgrade/firmware_image.h"

namespace {

// Stores `bytes` at `offset`; bytes past the image are dropped (the length
// still counts them, so the file is then too large for the chip).
void Store(FirmwareImage& work, uint64_t offset, std::string_view bytes) {
  const uint64_t size = work.data.size();
  if (offset >= size) return;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), size - offset));
  std::copy_n(bytes.begin(), n, work.data.begin() + static_cast<ptrdiff_t>(offset));
}

}  // namespace

LoadResult ParseBinImage(std::string_view content, const ChipProfile& profile, FirmwareImage& image) {
  FirmwareImage work;
  work.data.assign(profile.ImageSize(), 0xFF);
  // A HEX file is not a raw image; an empty file holds no firmware.
  if (content.empty()) return LoadResult::kNoData;
  if (content[0] == ':') return LoadResult::kReadError;
  // The image is cut into 128-byte blocks; bytes a block lacks stay 0xFF.
  auto block = [&] {
    const std::string_view next = content.substr(0, kBlockSize);
    content.remove_prefix(next.size());
    return next;
  };
  Store(work, 0, block());
  uint64_t length = kBlockSize;  // the first block counts whole, however short
  // Past the image the length alone matters, and one block more already
  // shows that the file does not fit.
  while (!content.empty() && length <= work.data.size()) {
    const std::string_view got = block();
    Store(work, length, got);
    if (profile.rawTail == RawTail::kPadBlock || got.size() == kBlockSize) {
      length += kBlockSize;
    } else {
      length += got.size();
      break;
    }
  }

  work.blockCount = BlocksFor(length);
  work.paddedLength = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{work.blockCount} * kBlockSize, 0xFFFFFFFF));
  work.tailLength = static_cast<uint8_t>(length % kBlockSize);
  image = std::move(work);
  return LoadResult::kOk;
}

LoadResult LoadBinImage(const std::string& path, const ChipProfile& profile, FirmwareImage& image) {
  // Parsing looks at one block past the image at most; a larger file is
  // read only that far.
  std::string content;
  const FileRead read = ReadWholeFile(path, uint64_t{profile.ImageSize()} + kBlockSize, content);
  if (read != FileRead::kTooLarge) {
    if (LoadResult r = LoadResultOf(read); r != LoadResult::kOk) return r;
  }
  return ParseBinImage(content, profile, image);
}
