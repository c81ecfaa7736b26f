// Raw firmware images: the bytes of the application area from its first
// byte on, read in 128-byte blocks.
#include <algorithm>
#include <array>
#include <fstream>

#include "upgrade/file_bytes.h"
#include "upgrade/firmware_image.h"

namespace {

// Reads up to 128 bytes into a block pre-filled with 0xFF; returns the count.
size_t ReadBlock(std::ifstream& in, std::array<uint8_t, kBlockSize>& block) {
  block.fill(0xFF);
  in.read(reinterpret_cast<char*>(block.data()), block.size());
  return static_cast<size_t>(in.gcount());
}

// Stores the first `count` bytes of `block` at `offset`; bytes past the
// image are dropped (the length still counts them, so the file is then too
// large for the chip).
void Store(FirmwareImage& work, uint64_t offset, const std::array<uint8_t, kBlockSize>& block, size_t count) {
  const uint64_t size = work.data.size();
  if (offset >= size) return;
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
  std::copy_n(block.begin(), n, work.data.begin() + static_cast<ptrdiff_t>(offset));
}

}  // namespace

LoadResult LoadBinImage(const std::string& path, const ChipProfile& profile, FirmwareImage& image) {
  if (LoadResult r = CheckRegularFile(path); r != LoadResult::kOk) return r;
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return LoadResult::kOpenError;

  FirmwareImage work;
  work.data.assign(profile.ImageSize(), 0xFF);
  std::array<uint8_t, kBlockSize> block;
  // A HEX file is not a raw image; an empty file holds no firmware.
  size_t got = ReadBlock(in, block);
  if (in.bad()) return LoadResult::kReadError;
  if (got == 0) return LoadResult::kNoData;
  if (block[0] == ':') return LoadResult::kReadError;
  Store(work, 0, block, kBlockSize);
  uint64_t length = kBlockSize;  // the first block counts whole, however short
  // Past the image the length alone matters, and one block more already
  // shows that the file does not fit.
  while (in && length <= work.data.size() && (got = ReadBlock(in, block)) > 0) {
    if (profile.rawTail == RawTail::kPadBlock || got == kBlockSize) {
      Store(work, length, block, kBlockSize);
      length += kBlockSize;
    } else {
      Store(work, length, block, got);
      length += got;
      break;
    }
  }
  if (in.bad()) return LoadResult::kReadError;

  work.blockCount = BlocksFor(length);
  work.paddedLength = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{work.blockCount} * kBlockSize, 0xFFFFFFFF));
  work.tailLength = static_cast<uint8_t>(length % kBlockSize);
  image = std::move(work);
  return LoadResult::kOk;
}
