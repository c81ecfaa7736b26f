#pragma once
// The target chips of a firmware download: how each one's firmware file is
// read into an image and which bootloader protocol sends it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Position in the upgrade dialog's chip list.  kStm32 is listed but not
// supported; the list ends with an empty twelfth entry.
enum class ChipType : uint8_t {
  kAvr = 0,
  kStm8 = 1,
  kStm8NewBootloader = 2,
  kStm8Plx = 3,
  kHc32_136 = 4,
  kStm8Wmq = 5,
  kNano100Sd3bn = 6,
  kHc32_136Slave = 7,
  kNano100Slave = 8,
  kHc32L072 = 9,
  kStm32 = 10,
};

constexpr int kChipListSize = 12;  // eleven chips and an empty entry
constexpr uint32_t kBlockSize = 128;
constexpr uint32_t kLargestImageSize = 944 * kBlockSize;  // HC32L072

enum class ImageFormat : uint8_t {
  kHex,            // Intel HEX
  kHexWithHeader,  // Intel HEX after a "SLAVE" header line
  kRaw,            // the bytes of the application area from its first byte on
};

// How HEX record addresses map into the image (see hex_loader.cpp).
enum class AddressRule : uint8_t { kAvr, kStm8, kHc32_136, kNano100, kHc32L072 };

// How a raw file's short last read is stored.
enum class RawTail : uint8_t {
  kPadBlock,    // the whole last block, the rest of it filled with 0xFF
  kExactBytes,  // only the bytes read; the length keeps its remainder
};

enum class BootProtocol : uint8_t { kBbSum, kBbCrc, kEb, kAa55, kNone };

struct ChipProfile {
  ChipType type;
  const char* listText;  // "1.AVR"
  const char* name;      // "AVR": the list text without its number
  ImageFormat format;
  uint32_t maxBlocks;
  uint8_t fill;          // what the image holds where the file supplies nothing
  AddressRule rule;      // HEX formats
  bool firstRecordRule;  // the first mapped record must sit at the image start
  RawTail rawTail;       // raw format
  BootProtocol protocol;

  uint32_t ImageSize() const { return maxBlocks * kBlockSize; }
};

// The ten supported chips, in list order.
std::span<const ChipProfile> ChipProfiles();
// The profile of a chip-list index; nullptr for "11.STM32", the empty entry
// and anything outside the list.
const ChipProfile* FindChipProfile(int listIndex);
// The HEX-to-raw conversion: STM8 addresses, 496 blocks, fill 0xFF, no
// requirement on the first record.
const ChipProfile& ConversionProfile();

// The text of a list entry 0..11 ("" for the empty entry and outside the list).
const char* ChipListText(int listIndex);
// Chips are numbered as the window's list shows them: "3.STM8-NEW-BOOTLOADER"
// is chip number 3, list index 2.  Number 11 is "11.STM32", listed but not
// supported.
constexpr int kChipListNumbers = 11;
int ChipListNumber(int listIndex);
// A chip by its name ("stm8-plx", case ignored), its whole list text
// ("4.STM8-PLX") or its list number "1".."11"; gives the list index.
// nullopt when it names no entry.
std::optional<int> ParseChipName(std::string_view text);
// The numbering `bmsctl flash --chip` used before it took the list numbers:
// "0".."10", the list index itself.  Kept for one release behind
// --old-chip-numbers.
std::optional<int> ParseOldChipIndex(std::string_view text);
