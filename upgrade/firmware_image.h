#pragma once
// A firmware file read into the flat image of a chip's application area, cut
// into 128-byte blocks.  A load fills a fresh image and hands it over only
// when the whole file was read correctly, so a failed load leaves the
// caller's image as it was and nothing half-read is ever sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrade/chip_profile.h"

struct FirmwareImage {
  // The profile's whole image: bytes the file does not supply hold its fill byte.
  std::vector<uint8_t> data;
  // HEX loads: per block of the profile, 0x10000 minus the block's byte sum
  // (1..0x10000; sent as two bytes it is the 16-bit complement of the sum).
  std::vector<uint32_t> blockSum;
  // The 128-byte blocks that the file fills; the download sends exactly these.
  // Above the profile's maxBlocks when the file does not fit the chip.
  uint32_t blockCount = 0;
  uint32_t paddedLength = 0;  // raw loads: blockCount x 128
  uint8_t tailLength = 0;     // raw loads: the file length modulo 128
};

// blockCount of a HEX file whose last mapped record lies wholly below the
// start of the image: such a file counts as too large for every chip.
constexpr uint32_t kBeyondChipBlocks = 0xFFFFFFFF;

enum class LoadResult : int {
  kOk = 0,
  kOpenError = 1,        // the file cannot be opened (conversion: nor its output created)
  kReadError = 2,        // not a valid file of the expected format
  kWriteError = 3,       // the conversion could not write its output
  kAddressMismatch = 4,  // a HEX address does not fit the chip
  kNoData = 5,           // the file supplies no byte of the chip's image
  kNotAFile = 6,         // a device, pipe or folder: never read as firmware
};

// The parsers take a file's content in memory; the Load functions read the
// file at a UTF-8 path (a regular file only, never more of it than can
// matter) and parse what they read.

// Intel HEX (and the SLAVE variant).  Records of up to 255 data bytes, lines
// ending in CR LF or LF alone, every record checksum verified, extended
// segment and linear addresses honoured, and exactly one end-of-file record
// at the end.
LoadResult ParseHexImage(std::string_view content, const ChipProfile& profile, FirmwareImage& image);
LoadResult LoadHexImage(const std::string& path, const ChipProfile& profile, FirmwareImage& image);
// A raw image, for the chips whose bootloaders take one.  Bytes past one
// block beyond the chip's image are not looked at: the file is then too
// large for the chip (blockCount exceeds its maxBlocks) whatever follows.
LoadResult ParseBinImage(std::string_view content, const ChipProfile& profile, FirmwareImage& image);
LoadResult LoadBinImage(const std::string& path, const ChipProfile& profile, FirmwareImage& image);
// Parses HEX content under the conversion profile into an image of its own
// and gives the raw image's blockCount blocks in `raw`.
LoadResult ConvertHexContent(std::string_view content, std::string& raw);
// Converts the HEX file `path` and writes the raw image to `path` + "1".
LoadResult ConvertHexToBin(const std::string& path);
// The path ConvertHexToBin writes.
std::string ConvertedPath(const std::string& path);

// The download button's loading rule: the parser of the profile's format.
LoadResult ParseImageForChip(std::string_view content, const ChipProfile& profile, FirmwareImage& image);
LoadResult LoadImageForChip(const std::string& path, const ChipProfile& profile, FirmwareImage& image);
// True when the loaded image fits the chip (blockCount within maxBlocks).
bool ImageFitsChip(const FirmwareImage& image, const ChipProfile& profile);

// Addresses first..end-1.
struct AddressSpan {
  uint64_t first = 0;
  uint64_t end = 0;
  bool operator==(const AddressSpan&) const = default;
};
// The full addresses (extended base plus record address) that the data
// records of an Intel HEX text cover, lowest to highest; nullopt for a text
// that is no valid HEX file or holds no data.
std::optional<AddressSpan> HexDataSpan(std::string_view text, bool slaveHeader);
// The same for a HEX file of `profile`'s format; nullopt when it cannot be read.
std::optional<AddressSpan> HexFileSpan(const std::string& path, const ChipProfile& profile);
// The addresses a HEX file's data must lie in for the chip: its image start
// and image size.
AddressSpan ChipArea(const ChipProfile& profile);

// Fills blockSum for every block of the image.
void ComputeBlockSums(FirmwareImage& image);
// Blocks needed for `length` bytes, saturating at kBeyondChipBlocks.
uint32_t BlocksFor(uint64_t length);
