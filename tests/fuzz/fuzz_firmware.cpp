// The firmware parsers under every chip profile, and the HEX-to-raw
// conversion.  The input is a firmware file's content, parsed in memory.
// Properties: a failed load leaves the caller's image exactly as it was; a
// good load fills the chip's whole image; a raw image holds the file's bytes
// and 0xFF after them, with the block count of the file's length; a HEX
// image's block sums match its bytes; a conversion writes exactly the
// blocks of the image that the conversion profile loads; the address span
// reported for a HEX file lies within the chip's area when the chip took it.
#include <algorithm>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "upgrade/firmware_image.h"

namespace {

FirmwareImage Sentinel() {
  FirmwareImage image;
  image.data.assign(300, 0x5A);
  image.blockSum = {1, 2, 3};
  image.blockCount = 7;
  image.paddedLength = 896;
  image.tailLength = 9;
  return image;
}

bool Same(const FirmwareImage& a, const FirmwareImage& b) {
  return a.data == b.data && a.blockSum == b.blockSum && a.blockCount == b.blockCount &&
         a.paddedLength == b.paddedLength && a.tailLength == b.tailLength;
}

void CheckRaw(const FirmwareImage& image, const uint8_t* data, size_t size) {
  FUZZ_CHECK(image.blockCount == BlocksFor(size));
  FUZZ_CHECK(image.paddedLength == image.blockCount * kBlockSize);
  const size_t kept = std::min(size, image.data.size());
  FUZZ_CHECK(std::equal(data, data + kept, image.data.begin()));
  FUZZ_CHECK(std::all_of(image.data.begin() + static_cast<ptrdiff_t>(kept), image.data.end(),
                         [](uint8_t b) { return b == 0xFF; }));
}

void CheckHex(const FirmwareImage& image, const ChipProfile& profile) {
  FUZZ_CHECK(image.blockSum.size() == profile.maxBlocks);
  for (size_t b = 0; b < image.blockSum.size(); ++b) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) sum += image.data[b * kBlockSize + i];
    FUZZ_CHECK(image.blockSum[b] == 0x10000 - sum);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  for (const ChipProfile& profile : ChipProfiles()) {
    FirmwareImage image = Sentinel();
    const LoadResult result = ParseImageForChip(content, profile, image);
    if (result != LoadResult::kOk) {
      FUZZ_CHECK(Same(image, Sentinel()));
      continue;
    }
    FUZZ_CHECK(image.data.size() == profile.ImageSize());
    if (profile.format == ImageFormat::kRaw) {
      CheckRaw(image, data, size);
    } else {
      CheckHex(image, profile);
      // The addresses named to the user agree with the load: a file the
      // chip took has data, and none of it beyond the chip's area.
      const auto span = HexDataSpan(content, profile.format == ImageFormat::kHexWithHeader);
      FUZZ_CHECK(span && span->first < span->end && span->end <= ChipArea(profile).end);
    }
    // The same content parses the same way again.
    FirmwareImage again;
    FUZZ_CHECK(ParseImageForChip(content, profile, again) == LoadResult::kOk && Same(again, image));
  }

  FirmwareImage image;
  const ChipProfile& profile = ConversionProfile();
  const LoadResult loaded = ParseHexImage(content, profile, image);
  std::string raw = "untouched";
  const LoadResult result = ConvertHexContent(content, raw);
  if (loaded != LoadResult::kOk || !ImageFitsChip(image, profile)) {
    FUZZ_CHECK(result != LoadResult::kOk);
    return 0;
  }
  FUZZ_CHECK(result == LoadResult::kOk);
  FUZZ_CHECK(raw.size() == size_t{image.blockCount} * kBlockSize);
  FUZZ_CHECK(std::equal(raw.begin(), raw.end(), image.data.begin(),
                        [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  return 0;
}
