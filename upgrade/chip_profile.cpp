#include "upgrade/chip_profile.h"

#include <array>
#include <cctype>
#include <string>

namespace {

using enum ChipType;
using enum ImageFormat;
using enum BootProtocol;

constexpr RawTail kNoTail = RawTail::kPadBlock;  // HEX profiles: not used

// clang-format off
constexpr std::array<ChipProfile, 10> kProfiles{{
    {kAvr, "1.AVR", "AVR", kHex, 240, 0xFF, AddressRule::kAvr, true, kNoTail, kBbSum},
    {kStm8, "2.STM8", "STM8", kHex, 496, 0x00, AddressRule::kStm8, true, kNoTail, kBbSum},
    {kStm8NewBootloader, "3.STM8-NEW-BOOTLOADER", "STM8-NEW-BOOTLOADER", kHex, 496, 0x00,
     AddressRule::kStm8, true, kNoTail, kBbCrc},
    {kStm8Plx, "4.STM8-PLX", "STM8-PLX", kRaw, 496, 0xFF, AddressRule::kStm8, false,
     RawTail::kPadBlock, kEb},
    {kHc32_136, "5.HC32-136", "HC32-136", kHex, 480, 0x00, AddressRule::kHc32_136, true, kNoTail,
     kBbCrc},
    {kStm8Wmq, "6.STM8-WMQ", "STM8-WMQ", kRaw, 496, 0xFF, AddressRule::kStm8, false,
     RawTail::kExactBytes, kAa55},
    {kNano100Sd3bn, "7.NANO100SD3BN", "NANO100SD3BN", kHex, 496, 0xFF, AddressRule::kNano100, true,
     kNoTail, kBbCrc},
    {kHc32_136Slave, "8.HC32-136_SLAVE", "HC32-136_SLAVE", kHexWithHeader, 480, 0x00,
     AddressRule::kHc32_136, true, kNoTail, kBbCrc},
    {kNano100Slave, "9.NANO100_SLAVE", "NANO100_SLAVE", kHexWithHeader, 496, 0xFF,
     AddressRule::kNano100, true, kNoTail, kBbCrc},
    {kHc32L072, "10.HC32L072", "HC32L072", kHex, 944, 0xFF, AddressRule::kHc32L072, true, kNoTail,
     kBbCrc},
}};
// clang-format on

constexpr ChipProfile kConversion{kStm8, "", "", kHex, 496, 0xFF, AddressRule::kStm8, false, kNoTail, kNone};

constexpr const char* kStm32ListText = "11.STM32";
constexpr const char* kStm32Name = "STM32";

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::span<const ChipProfile> ChipProfiles() { return kProfiles; }

const ChipProfile* FindChipProfile(int listIndex) {
  if (listIndex < 0 || listIndex >= static_cast<int>(kProfiles.size())) return nullptr;
  return &kProfiles[static_cast<size_t>(listIndex)];
}

const ChipProfile& ConversionProfile() { return kConversion; }

const char* ChipListText(int listIndex) {
  if (const ChipProfile* p = FindChipProfile(listIndex)) return p->listText;
  return listIndex == static_cast<int>(kStm32) ? kStm32ListText : "";
}

namespace {
// A whole decimal number of one or two digits.
std::optional<int> SmallNumber(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}
}  // namespace

std::optional<int> ParseChipName(std::string_view text) {
  for (const ChipProfile& p : kProfiles)
    if (SameIgnoringCase(text, p.name) || SameIgnoringCase(text, p.listText)) return static_cast<int>(p.type);
  if (SameIgnoringCase(text, kStm32Name) || SameIgnoringCase(text, kStm32ListText)) return static_cast<int>(kStm32);
  if (auto number = SmallNumber(text); number && *number >= 1 && *number <= kChipListNumbers) return *number - 1;
  return std::nullopt;
}

std::optional<int> ParseOldChipIndex(std::string_view text) {
  if (auto number = SmallNumber(text); number && *number <= static_cast<int>(kStm32)) return *number;
  return std::nullopt;
}

int ChipListNumber(int listIndex) { return listIndex + 1; }
