#include "upgrade/firmware_image.h"

#include <filesystem>
#include <fstream>

#include "platform/file_path.h"
#include "upgrade/file_bytes.h"

uint32_t BlocksFor(uint64_t length) {
  const uint64_t blocks = (length + kBlockSize - 1) / kBlockSize;
  return blocks >= kBeyondChipBlocks ? kBeyondChipBlocks : static_cast<uint32_t>(blocks);
}

void ComputeBlockSums(FirmwareImage& image) {
  const size_t blocks = image.data.size() / kBlockSize;
  image.blockSum.assign(blocks, 0);
  for (size_t b = 0; b < blocks; ++b) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) sum += image.data[b * kBlockSize + i];
    image.blockSum[b] = 0x10000 - sum;
  }
}

LoadResult ParseImageForChip(std::string_view content, const ChipProfile& profile, FirmwareImage& image) {
  return profile.format == ImageFormat::kRaw ? ParseBinImage(content, profile, image)
                                             : ParseHexImage(content, profile, image);
}

LoadResult LoadImageForChip(const std::string& path, const ChipProfile& profile, FirmwareImage& image) {
  return profile.format == ImageFormat::kRaw ? LoadBinImage(path, profile, image) : LoadHexImage(path, profile, image);
}

bool ImageFitsChip(const FirmwareImage& image, const ChipProfile& profile) {
  return image.blockCount <= profile.maxBlocks;
}

std::string ConvertedPath(const std::string& path) { return path + "1"; }

LoadResult ConvertHexContent(std::string_view content, std::string& raw) {
  // An image of its own: a conversion never touches an image being sent.
  FirmwareImage image;
  const ChipProfile& profile = ConversionProfile();
  if (LoadResult r = ParseHexImage(content, profile, image); r != LoadResult::kOk) return r;
  // A file that does not fit the application area would be written cut short.
  if (!ImageFitsChip(image, profile)) return LoadResult::kAddressMismatch;
  raw.assign(image.data.begin(), image.data.begin() + static_cast<ptrdiff_t>(size_t{image.blockCount} * kBlockSize));
  return LoadResult::kOk;
}

LoadResult ConvertHexToBin(const std::string& path) {
  std::string text;
  if (LoadResult r = LoadResultOf(ReadWholeFile(path, kMaxHexFileBytes, text)); r != LoadResult::kOk) return r;
  std::string raw;
  if (LoadResult r = ConvertHexContent(text, raw); r != LoadResult::kOk) return r;

  const std::filesystem::path outPath = PathFromUtf8(ConvertedPath(path));
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  if (!out) return LoadResult::kOpenError;
  out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
  out.close();
  if (!out) {
    // A cut-short raw image would later be taken for a whole one.
    std::error_code ec;
    std::filesystem::remove(outPath, ec);
    return LoadResult::kWriteError;
  }
  return LoadResult::kOk;
}
