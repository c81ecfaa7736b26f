// Firmware image loading: the HEX address rules of each chip, raw images,
// the conversion, and the outcome messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/lang.h"
#include "upgrade/firmware_image.h"
#include "upgrade/upgrade_messages.h"

namespace {

namespace fs = std::filesystem;

// One Intel HEX record with its checksum.
std::string Rec(uint16_t address, uint8_t type, const std::vector<uint8_t>& data, const char* end = "\r\n") {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  char cell[16];
  std::snprintf(cell, sizeof cell, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = cell;
  for (uint8_t b : data) {
    std::snprintf(cell, sizeof cell, "%02X", b);
    line += cell;
    sum += b;
  }
  std::snprintf(cell, sizeof cell, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + cell + end;
}
std::string Data(uint16_t address, std::vector<uint8_t> bytes) { return Rec(address, 0, bytes); }
std::string Bytes(uint16_t address, size_t count, uint8_t value) {
  return Rec(address, 0, std::vector<uint8_t>(count, value));
}
std::string Linear(uint16_t upper) {
  return Rec(0, 4, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}
const std::string kEof = ":00000001FF\r\n";

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("upgrade_image_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  fs::path dir_;
};

const ChipProfile& Chip(ChipType type) { return *FindChipProfile(static_cast<int>(type)); }

struct HexCase {
  const char* what;
  ChipType chip;
  bool conversion;
  std::string file;
  LoadResult result;
  uint32_t blockCount;                              // when loaded
  std::vector<std::pair<uint32_t, uint8_t>> bytes;  // image offset, expected byte
};

using HexLoad = TempFiles;

TEST_F(HexLoad, AddressRulesAndReadErrors) {
  using enum ChipType;
  using enum LoadResult;
  std::string lfOnly = Rec(0x8800, 0, {1, 2, 3}, "\n") + Rec(0x8880, 0, {4}, "\n") + ":00000001FF\n";
  std::string badSum = Data(0x8800, {1, 2, 3});
  badSum[badSum.size() - 3] ^= 1;  // last checksum digit
  std::string badDigit = Data(0x8800, {0xAB, 2});
  badDigit[9] = 'G';
  // clang-format off
  const std::vector<HexCase> cases = {
      {"lines ending in LF alone", kStm8, false, lfOnly, kOk, 2, {{0, 1}, {2, 3}, {0x80, 4}, {0x81, 0x00}}},
      {"a wrong record checksum", kStm8, false, badSum + kEof, kReadError, 0, {}},
      {"no end-of-file record", kStm8, false, Data(0x8800, {1, 2}), kReadError, 0, {}},
      {"a file cut inside a record", kStm8, false, Data(0x8800, {1, 2}).substr(0, 9), kReadError, 0, {}},
      {"a non-hex digit", kStm8, false, badDigit + kEof, kReadError, 0, {}},
      {"a line without ':'", kStm8, false, Data(0x8800, {1}) + "X" + kEof, kReadError, 0, {}},
      {"a blank line", kStm8, false, Data(0x8800, {1}) + "\r\n" + kEof, kReadError, 0, {}},
      {"STM8 with its bootloader area", kStm8, false, Bytes(0x8000, 16, 0xB0) + Data(0x8800, {1}) + kEof,
       kAddressMismatch, 0, {}},
      {"the conversion drops the bootloader area", kStm8, true,
       Bytes(0x8000, 16, 0xB0) + Data(0x8800, {1}) + kEof, kOk, 1, {{0, 1}, {1, 0xFF}}},
      {"STM8 second page through its extended address", kStm8, false,
       Data(0x8800, {1}) + Linear(1) + Data(0x0010, {7}) + kEof, kOk, (0x7810 + 128) / 128, {{0x7810, 7}}},
      {"STM8 page-0 address below 0x8000 is not folded onto the second page", kStm8, false,
       Data(0x8800, {1}) + Data(0x0010, {7}) + Data(0x8880, {2}) + kEof, kOk, 2, {{0x7810, 0}, {0x80, 2}}},
      {"STM8 EEPROM as the first record", kStm8, false, Data(0x4000, {0xEE}) + Data(0x8800, {1}) + kEof,
       kAddressMismatch, 0, {}},
      {"out-of-order records: the highest one sets the length", kStm8, false,
       Data(0x8800, {1}) + Bytes(0x8A00, 16, 2) + Data(0x8840, {3}) + kEof, kOk, 5, {{0x200, 2}, {0x40, 3}}},
      {"a 255-byte record", kStm8, false, Bytes(0x8800, 255, 0x5A) + kEof, kOk, 2, {{0, 0x5A}, {254, 0x5A}, {255, 0}}},
      {"AVR, first record an extended address at 0", kAvr, false, Linear(0) + Data(0x0000, {9}) + kEof, kOk, 1,
       {{0, 9}, {1, 0xFF}}},
      {"AVR, first record not at 0", kAvr, false, Data(0x0100, {9}) + kEof, kAddressMismatch, 0, {}},
      {"AVR, a record at 0x8800", kAvr, false, Data(0x0000, {9}) + Data(0x8800, {1}) + kEof, kAddressMismatch, 0, {}},
      {"AVR, a start record after the data does not cut the image", kAvr, false,
       Bytes(0x0000, 16, 1) + Bytes(0x0100, 16, 2) + Rec(0, 3, {0, 0, 0, 0}) + kEof, kOk, 3, {{0x100, 2}}},
      {"HC32-136 starts at 0x1000", kHc32_136, false, Data(0x1000, {5}) + kEof, kOk, 1, {{0, 5}, {1, 0}}},
      {"HC32-136 first record below 0x1000", kHc32_136, false, Data(0x0800, {5}) + kEof, kAddressMismatch, 0, {}},
      {"HC32-136 record below the image stores nothing", kHc32_136, false,
       Data(0x1000, {5}) + Data(0x0800, {6}) + Data(0x1080, {7}) + kEof, kOk, 2, {{0, 5}, {0x80, 7}}},
      {"HC32-136 last record below the image", kHc32_136, false, Data(0x1000, {5}) + Data(0x0800, {6}) + kEof, kOk,
       kBeyondChipBlocks, {{0, 5}}},
      {"HC32-136 record across the image start keeps its upper bytes", kHc32_136, false,
       Data(0x1000, {5}) + Bytes(0x0FF8, 16, 4) + kEof, kOk, 1, {{0, 4}, {7, 4}, {8, 0}}},
      {"NANO100 starts at 0", kNano100Sd3bn, false, Data(0x0000, {1, 2}) + kEof, kOk, 1, {{1, 2}, {2, 0xFF}}},
      {"HC32L072 beyond 64 KB", kHc32L072, false,
       Data(0x2000, {1}) + Linear(1) + Data(0x0000, {2}) + kEof, kOk, 0xE001 / 128 + 1, {{0, 1}, {0xE000, 2}}},
      {"HC32L072 with segment addresses", kHc32L072, false,
       Data(0x2000, {1}) + Rec(0, 2, {0x10, 0x00}) + Data(0x0000, {2}) + kEof, kOk, 0xE001 / 128 + 1, {{0xE000, 2}}},
      {"SLAVE header with CR LF", kHc32_136Slave, false, "SLAVE\r\n" + Data(0x1000, {3}) + kEof, kOk, 1, {{0, 3}}},
      {"SLAVE header with LF", kNano100Slave, false, "SLAVE\n" + Data(0x0000, {3}) + kEof, kOk, 1, {{0, 3}}},
      {"SLAVE header missing", kHc32_136Slave, false, Data(0x1000, {3}) + kEof, kReadError, 0, {}},
      {"lower-case digits", kStm8, false, ":038800000102abc7\r\n:00000001ff", kOk, 1, {{2, 0xAB}}},
      {"blank lines and a DOS end mark after the end record", kStm8, false,
       Data(0x8800, {1}) + kEof + "\r\n\x1A", kOk, 1, {{0, 1}}},
  };
  // clang-format on
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ChipProfile& profile = c.conversion ? ConversionProfile() : Chip(c.chip);
    FirmwareImage image;
    ASSERT_EQ(LoadHexImage(Write("fw.hex", c.file), profile, image), c.result);
    if (c.result != kOk) continue;
    EXPECT_EQ(image.blockCount, c.blockCount);
    ASSERT_EQ(image.data.size(), profile.ImageSize());
    for (auto [offset, value] : c.bytes) EXPECT_EQ(image.data[offset], value) << "offset " << offset;
  }
}

// Every HEX profile: a data byte's full address decides its place, only the
// end record ends a file, and a file that supplies nothing is refused.
TEST_F(HexLoad, EveryChipPlacesBytesByTheirFullAddress) {
  using enum LoadResult;
  struct Profile {
    const char* name;
    const ChipProfile& profile;
    uint32_t start;  // full address of image offset 0
  };
  // clang-format off
  const std::vector<Profile> profiles = {
      {"AVR", Chip(ChipType::kAvr), 0x0000},
      {"STM8", Chip(ChipType::kStm8), 0x8800},
      {"STM8-NEW-BOOTLOADER", Chip(ChipType::kStm8NewBootloader), 0x8800},
      {"HC32-136", Chip(ChipType::kHc32_136), 0x1000},
      {"NANO100SD3BN", Chip(ChipType::kNano100Sd3bn), 0x0000},
      {"HC32-136_SLAVE", Chip(ChipType::kHc32_136Slave), 0x1000},
      {"NANO100_SLAVE", Chip(ChipType::kNano100Slave), 0x0000},
      {"HC32L072", Chip(ChipType::kHc32L072), 0x2000},
      {"conversion", ConversionProfile(), 0x8800},
  };
  // clang-format on
  // A record at a full address, with the extended address it needs.
  auto At = [](uint32_t full, std::vector<uint8_t> bytes) {
    return Linear(static_cast<uint16_t>(full >> 16)) + Data(static_cast<uint16_t>(full), std::move(bytes));
  };
  for (const Profile& p : profiles) {
    const uint32_t size = p.profile.ImageSize();
    const std::string header = p.profile.format == ImageFormat::kHexWithHeader ? "SLAVE\r\n" : "";
    const std::string first = Data(static_cast<uint16_t>(p.start), {0x11});
    const bool eepromBelow = p.start > 0x4000;  // STM8: data EEPROM lies below the application
    struct Case {
      const char* what;
      std::string records;
      LoadResult result;
      uint32_t blockCount;
      std::vector<std::pair<uint32_t, uint8_t>> bytes;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"extended record 1 at the chip's start", first + At(0x10000 + p.start, {0x22}) + kEof,
         size > 0x10000 ? kOk : kAddressMismatch, 0x10000 / 128 + 1, {{0, 0x11}, {0x10000, 0x22}}},
        {"data beyond the chip", first + At(p.start + size - 8, std::vector<uint8_t>(16, 0x33)) + kEof,
         kAddressMismatch, 0, {}},
        {"the last byte of the chip", first + At(p.start + size - 1, {0x44}) + kEof, kOk, p.profile.maxBlocks,
         {{size - 1, 0x44}}},
        {"STM8 EEPROM at 0x4000", first + Data(0x4000, {0xEE}) + Data(static_cast<uint16_t>(p.start + 0x80), {2}) + kEof,
         kOk, eepromBelow ? 2u : std::max(2u, (0x4001 - p.start) / 128 + 1),
         {{0x80, 2}, {eepromBelow ? 0x4000 + 0x7800 : 0x4000 - p.start, eepromBelow ? p.profile.fill : uint8_t{0xEE}}}},
        {"a zero-length data record", first + Rec(static_cast<uint16_t>(p.start + 0x10), 0, {}) +
                                          Data(static_cast<uint16_t>(p.start + 0x80), {2}) + kEof,
         kOk, 2, {{0, 0x11}, {0x80, 2}}},
        {"data after the end record", first + kEof + Data(static_cast<uint16_t>(p.start + 0x80), {2}) + kEof,
         kReadError, 0, {}},
        {"end record only", kEof, kNoData, 0, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.what);
      FirmwareImage image;
      ASSERT_EQ(LoadHexImage(Write("fw.hex", header + c.records), p.profile, image), c.result);
      if (c.result != kOk) {
        EXPECT_TRUE(image.data.empty()) << "a refused file leaves the image as it was";
        continue;
      }
      EXPECT_EQ(image.blockCount, c.blockCount);
      for (auto [offset, value] : c.bytes) EXPECT_EQ(image.data[offset], value) << "offset " << offset;
      if (std::string(c.what) == "STM8 EEPROM at 0x4000" && eepromBelow) {
        EXPECT_EQ(std::count(image.data.begin(), image.data.end(), 0xEE), 0) << "EEPROM bytes are not program flash";
      }
    }
  }
}

TEST_F(HexLoad, FillsTheChipsFillByteAndBlockSums) {
  FirmwareImage image;
  ASSERT_EQ(LoadHexImage(Write("fw.hex", Data(0x0000, {1, 2, 3}) + kEof), Chip(ChipType::kAvr), image),
            LoadResult::kOk);
  ASSERT_EQ(image.blockSum.size(), 240u);
  EXPECT_EQ(image.blockSum[0], 0x10000u - (6 + 125 * 0xFF));
  EXPECT_EQ(image.blockSum[239], 0x10000u - 128 * 0xFF);  // a block past the file holds fill bytes

  ASSERT_EQ(LoadHexImage(Write("fw.hex", Data(0x8800, {1}) + kEof), Chip(ChipType::kStm8), image), LoadResult::kOk);
  EXPECT_EQ(image.data[1], 0x00);
  EXPECT_EQ(image.blockSum[1], 0x10000u);  // all zero bytes: sent as 00 00
}

TEST_F(HexLoad, AFailedLoadLeavesTheImageAsItWas) {
  FirmwareImage image;
  ASSERT_EQ(LoadHexImage(Write("good.hex", Data(0x8800, {7}) + kEof), Chip(ChipType::kStm8), image), LoadResult::kOk);
  const FirmwareImage before = image;
  EXPECT_EQ(LoadHexImage(Write("bad.hex", Data(0x8800, {1, 2, 3}) + Data(0x8880, {9})), Chip(ChipType::kStm8), image),
            LoadResult::kReadError);
  EXPECT_EQ(LoadHexImage((dir_ / "missing.hex").string(), Chip(ChipType::kStm8), image), LoadResult::kOpenError);
  EXPECT_EQ(image.data, before.data);
  EXPECT_EQ(image.blockCount, before.blockCount);
}

using BinLoad = TempFiles;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

TEST_F(BinLoad, LengthsOfTheTwoRawRules) {
  struct Case {
    ChipType chip;
    size_t size;
    uint32_t blockCount, paddedLength;
    uint8_t tail;
  };
  using enum ChipType;
  for (const Case& c : std::vector<Case>{{kStm8Wmq, 1000, 8, 1024, 104},
                                         {kStm8Wmq, 1024, 8, 1024, 0},
                                         {kStm8Plx, 1000, 8, 1024, 0},
                                         {kStm8Plx, 50, 1, 128, 0},
                                         {kStm8Wmq, 50, 1, 128, 0}}) {
    SCOPED_TRACE(testing::Message() << "chip " << int(c.chip) << ", " << c.size << " bytes");
    FirmwareImage image;
    const std::string content = Pattern(c.size);
    ASSERT_EQ(LoadBinImage(Write("fw.bin", content), Chip(c.chip), image), LoadResult::kOk);
    EXPECT_EQ(image.blockCount, c.blockCount);
    EXPECT_EQ(image.paddedLength, c.paddedLength);
    EXPECT_EQ(image.tailLength, c.tail);
    EXPECT_EQ(std::string(image.data.begin(), image.data.begin() + c.size), content);
    for (size_t i = c.size; i < c.paddedLength; ++i) ASSERT_EQ(image.data[i], 0xFF) << i;
  }
}

TEST_F(BinLoad, RefusesHexEmptyAndMissingFiles) {
  FirmwareImage image;
  EXPECT_EQ(LoadBinImage(Write("fw.bin", ":10000000"), Chip(ChipType::kStm8Plx), image), LoadResult::kReadError);
  EXPECT_EQ(LoadBinImage(Write("empty.bin", ""), Chip(ChipType::kStm8Plx), image), LoadResult::kNoData);
  EXPECT_EQ(LoadBinImage((dir_ / "none.bin").string(), Chip(ChipType::kStm8Wmq), image), LoadResult::kOpenError);
  EXPECT_TRUE(image.data.empty());
}

TEST_F(BinLoad, AnOversizedFileIsCountedButNotStored) {
  const ChipProfile& chip = Chip(ChipType::kStm8Wmq);
  FirmwareImage image;
  ASSERT_EQ(LoadBinImage(Write("big.bin", Pattern(chip.ImageSize() + 300)), chip, image), LoadResult::kOk);
  EXPECT_GT(image.blockCount, chip.maxBlocks);
  EXPECT_EQ(image.data.size(), chip.ImageSize());
  EXPECT_FALSE(ImageFitsChip(image, chip));
  EXPECT_STREQ(LoadOutcomeMessage(LoadResult::kOk, false, kLangEnglish),
               "The file does not match the chip. Please select the correct file or chip");
}

TEST_F(BinLoad, StopsReadingAtTheChipsSize) {
  // Sparse: reading it all would take minutes; the loader reads one block past the image.
  const fs::path huge = dir_ / "huge.bin";
  std::ofstream(huge, std::ios::binary) << "x";
  fs::resize_file(huge, uintmax_t{1} << 34);
  FirmwareImage image;
  ASSERT_EQ(LoadBinImage(huge.string(), Chip(ChipType::kStm8Plx), image), LoadResult::kOk);
  EXPECT_FALSE(ImageFitsChip(image, Chip(ChipType::kStm8Plx)));
}

// A device, a pipe or a folder is refused before it is opened: opening a
// FIFO would block, and a terminal or /dev/zero never ends.
TEST_F(TempFiles, EveryLoaderRefusesWhatIsNotARegularFile) {
  std::vector<std::string> paths = {dir_.string()};
#ifndef _WIN32
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.insert(paths.end(), {fifo, "/dev/zero", "/dev/tty"});
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    FirmwareImage image;
    EXPECT_EQ(LoadHexImage(path, Chip(ChipType::kStm8), image), LoadResult::kNotAFile);
    EXPECT_EQ(LoadBinImage(path, Chip(ChipType::kStm8Wmq), image), LoadResult::kNotAFile);
    EXPECT_EQ(ConvertHexToBin(path), LoadResult::kNotAFile);
  }
  EXPECT_STREQ(LoadOutcomeMessage(LoadResult::kNotAFile, true, kLangEnglish),
               "Error opening file!\nThis is not a regular file (a device, a pipe or a folder). "
               "Please select a firmware file.");
}

using Conversion = TempFiles;

TEST_F(Conversion, WritesTheApplicationAreaNextToTheInput) {
  const std::string in = Write("fw.hex", Bytes(0x8000, 16, 0xB0) + Data(0x8800, {1, 2}) + Data(0x8880, {3}) + kEof);
  ASSERT_EQ(ConvertHexToBin(in), LoadResult::kOk);
  std::ifstream out(in + "1", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(out)), {});
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes.substr(0, 3), std::string("\x01\x02\xFF", 3));
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x80]), 3);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x81]), 0xFF);
}

TEST_F(Conversion, WritesNothingForAFileThatFailsOrDoesNotFit) {
  const std::string bad = Write("bad.hex", Data(0x8800, {1}));
  EXPECT_EQ(ConvertHexToBin(bad), LoadResult::kReadError);
  EXPECT_FALSE(fs::exists(bad + "1"));
  const std::string below = Write("below.hex", Data(0x8800, {1}) + Data(0x8000, {2}) + kEof);
  EXPECT_EQ(ConvertHexToBin(below), LoadResult::kAddressMismatch);
  EXPECT_FALSE(fs::exists(below + "1"));
  EXPECT_EQ(ConvertHexToBin((dir_ / "none.hex").string()), LoadResult::kOpenError);
}

TEST(UpgradeMessages, LoadOutcomesInEachLanguage) {
  using enum LoadResult;
  EXPECT_EQ(LoadOutcomeMessage(kOk, true, kLangEnglish), nullptr);
  EXPECT_STREQ(LoadOutcomeMessage(kReadError, false, kLangEnglish), "Error read file!");  // the load's code comes first
  EXPECT_STREQ(LoadOutcomeMessage(kOpenError, true, kLangSimplified), "打开文件错误!");
  EXPECT_STREQ(LoadOutcomeMessage(kAddressMismatch, true, kLangTraditional), "檔案與選中型號不對應!");
  EXPECT_STREQ(LoadOutcomeMessage(kWriteError, true, kLangEnglish), "Other errors!");
  EXPECT_STREQ(LoadOutcomeMessage(kNoData, true, kLangSimplified), "文件中没有此芯片的数据，请选择正确文件或者芯片");
  EXPECT_STREQ(UpgradeResultMessage(kUpgradeFailed, kLangTraditional), "升級失敗，請重試!");
  EXPECT_STREQ(UpgradeResultCaption(kUpgradeOk), "OK");
}

TEST(UpgradeMessages, WhereAFailedDownloadStopped) {
  const UpgradeProgress block5{33, 4, 12, BootStage::kBlocks};
  EXPECT_EQ(UpgradeStopCause(kUpgradeFailed, block5, kLangEnglish),
            "Stopped at block 5 of 12: the bootloader did not accept it.");
  EXPECT_EQ(UpgradeStopCause(kUpgradeFailed, block5, kLangSimplified),
            "停在第 5 块（共 12 块）：引导程序没有接受该块。");
  EXPECT_EQ(UpgradeStopHint(kUpgradeFailed, block5, kLangEnglish, true),
            "The bootloader is still waiting: run the same command again before power-cycling the pack.");
  EXPECT_EQ(UpgradeStopHint(kUpgradeFailed, block5, kLangTraditional, false),
            "引導程式仍在等待：請在重新上電之前再次按下載。");
  // A wake-up without an answer: the bootloader never took over.
  const UpgradeProgress wakeup{0, 0, 12, BootStage::kWakeup};
  EXPECT_EQ(UpgradeStopCause(kUpgradeFailed, wakeup, kLangEnglish),
            "Stopped at the wake-up: the bootloader did not answer.");
  EXPECT_EQ(UpgradeStopHint(kUpgradeFailed, wakeup, kLangEnglish, true).find("still waiting"), std::string::npos);
  // The result says it all.
  EXPECT_EQ(UpgradeStopCause(kUpgradeOpenFailed, {}, kLangEnglish), "");
  EXPECT_EQ(UpgradeStopCause(kUpgradeOk, {100, 12, 12, BootStage::kDone}, kLangEnglish), "");
  EXPECT_EQ(UpgradeStopHint(kUpgradeOk, {100, 12, 12, BootStage::kDone}, kLangEnglish, true), "");
}

// A handshake that got no byte back names the protocol the chosen chip
// expects, in each language; one that heard something, or a raw-image chip
// stopped past its wake-up, keeps the plain stage text.
TEST(UpgradeMessages, SilentHandshakeNamesTheProtocol) {
  const UpgradeProgress silent{0, 0, 4, BootStage::kHandshake, 0};
  EXPECT_EQ(UpgradeStopCause(kUpgradeFailed, silent, kLangEnglish, ChipType::kStm8),
            "The bootloader answered nothing to the BB-SUM handshake, the protocol that 2.STM8 expects. The chip type "
            "may be wrong: choose the chip whose protocol the BMS's bootloader speaks (BB-SUM: 1, 2; BB-CRC: 3, 5, "
            "7, 8, 9, 10; EB: 4; AA55: 6).");
  EXPECT_EQ(
      UpgradeStopCause(kUpgradeFailed, silent, kLangSimplified, ChipType::kStm8NewBootloader),
      "引导程序对 BB-CRC 握手没有任何应答，而 3.STM8-NEW-BOOTLOADER 使用的正是该协议。芯片类型可能选错了：请选择与 "
      "BMS 引导程序协议相符的芯片（BB-SUM: 1, 2; BB-CRC: 3, 5, 7, 8, 9, 10; EB: 4; AA55: 6）。");
  const UpgradeProgress wakeup{0, 0, 4, BootStage::kWakeup, 0};
  EXPECT_NE(
      UpgradeStopCause(kUpgradeFailed, wakeup, kLangTraditional, ChipType::kStm8Wmq).find("AA55 握手沒有任何應答"),
      std::string::npos);
  EXPECT_EQ(UpgradeStopHint(kUpgradeFailed, silent, kLangEnglish, true),
            "The bootloader is still waiting: run again with the right --chip before power-cycling the pack.");
  const UpgradeProgress heard{0, 0, 4, BootStage::kHandshake, 3};
  EXPECT_EQ(UpgradeStopCause(kUpgradeFailed, heard, kLangEnglish, ChipType::kStm8),
            "Stopped at the handshake: the bootloader did not answer.");
  EXPECT_EQ(UpgradeStopCause(kUpgradeFailed, wakeup, kLangEnglish, ChipType::kStm8),
            "Stopped at the wake-up: the bootloader did not answer.");
}

// A HEX file's data addresses against the chip's area, for the message that
// refuses a file built for another memory map.
TEST(HexArea, FileSpanAndChipArea) {
  struct Case {
    const char* text;
    bool slave;
    std::optional<AddressSpan> span;
  } cases[] = {
      {":03000000010203F7\r\n:00000001FF\r\n", false, AddressSpan{0x0000, 0x0003}},
      {":02880000AABB11\r\n:020000040001F9\r\n:021000001122BB\r\n:00000001FF\r\n", false, AddressSpan{0x8800, 0x11002}},
      {"SLAVE\r\n:011000005500\r\n:00000001FF\r\n", true, std::nullopt},  // bad checksum
      {"SLAVE\r\n:01100000559A\r\n:00000001FF\r\n", true, AddressSpan{0x1000, 0x1001}},
      {":00000001FF\r\n", false, std::nullopt},     // no data
      {":0300000001020\r\n", false, std::nullopt},  // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(HexDataSpan(c.text, c.slave), c.span) << c.text;
  EXPECT_EQ(ChipArea(*FindChipProfile(1)), (AddressSpan{0x8800, 0x18000}));
  EXPECT_EQ(ChipArea(*FindChipProfile(9)), (AddressSpan{0x2000, 0x1F800}));
  EXPECT_EQ(HexAreaText({0x0000, 0x0003}, *FindChipProfile(1), kLangEnglish),
            "The file holds data at 0x0000-0x0002; 2.STM8 takes 0x8800-0x17FFF.");
  EXPECT_EQ(HexAreaText({0x8800, 0x9000}, *FindChipProfile(4), kLangTraditional),
            "檔案的資料位於 0x8800-0x8FFF；5.HC32-136 接受 0x1000-0xFFFF。");
}

// One numbering for the window and bmsctl: the list's own numbers, so
// "3.STM8-NEW-BOOTLOADER" is chip 3 everywhere.  The old 0-based numbers
// stay readable for one release through ParseOldChipIndex only.
TEST(ChipList, NamesIndicesAndUnsupportedEntries) {
  struct Case {
    const char* text;
    std::optional<int> index;
    std::optional<int> oldIndex;
  } cases[] = {
      {"stm8-plx", 3, std::nullopt},
      {"HC32-136_SLAVE", 7, std::nullopt},
      {"3", 2, 3},
      {"3.STM8-NEW-BOOTLOADER", 2, std::nullopt},
      {"2.stm8", 1, std::nullopt},
      {"1", 0, 1},
      {"9", 8, 9},
      {"10", 9, 10},
      {"11", 10, std::nullopt},
      {"STM32", 10, std::nullopt},
      {"0", std::nullopt, 0},
      {"12", std::nullopt, std::nullopt},
      {"3.STM8", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseChipName(c.text), c.index) << c.text;
    EXPECT_EQ(ParseOldChipIndex(c.text), c.oldIndex) << c.text;
  }
  for (int i = 0; i < kChipListNumbers; ++i)
    EXPECT_EQ(std::to_string(ChipListNumber(i)) + ".",
              std::string(ChipListText(i)).substr(0, ChipListNumber(i) > 9 ? 3 : 2));
  EXPECT_EQ(FindChipProfile(10), nullptr);
  EXPECT_EQ(FindChipProfile(11), nullptr);
  EXPECT_STREQ(ChipListText(10), "11.STM32");
  EXPECT_STREQ(ChipListText(11), "");
  for (const ChipProfile& p : ChipProfiles()) EXPECT_EQ(ParseChipName(p.name), static_cast<int>(p.type));
}

}  // namespace
