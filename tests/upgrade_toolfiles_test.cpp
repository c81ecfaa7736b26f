// HEX files made by real toolchains (GNU objcopy, SDCC for STM8), each loaded
// with its chip's profile and compared byte for byte with what
// `objcopy -I ihex -O binary` makes of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "upgrade/firmware_image.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(BMS_TEST_DATA_DIR) / "upgrade";

bool Have(const std::string& tool) {
#ifdef _WIN32
  (void)tool;
  return false;
#else
  return std::system((tool + " --version >/dev/null 2>&1").c_str()) == 0;
#endif
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class ToolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("objcopy")) GTEST_SKIP() << "GNU objcopy is not installed: files made by real tools are not compared";
    dir_ = fs::path(::testing::TempDir()) /
           ("upgrade_tools_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Loads `hex` for `chip` and compares the image with objcopy's binary of
  // the same file (which starts at the lowest address and fills gaps with the
  // chip's fill byte).  Returns the image.
  FirmwareImage LoadAndCompare(const fs::path& hex, const ChipProfile& profile) {
    FirmwareImage image;
    EXPECT_EQ(LoadHexImage(hex.string(), profile, image), LoadResult::kOk);
    const fs::path bin = dir_ / "objcopy.bin";
    char fill[8];
    std::snprintf(fill, sizeof fill, "0x%02X", profile.fill);
    EXPECT_TRUE(
        Shell("objcopy -I ihex -O binary --gap-fill " + std::string(fill) + " " + Quote(hex) + " " + Quote(bin)));
    const std::vector<uint8_t> expected = ReadAll(bin);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(image.blockCount, BlocksFor(expected.size())) << "the image ends with the highest record";
    if (image.data.size() < expected.size()) {
      ADD_FAILURE() << "image smaller than the file";
      return image;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      if (image.data[i] != expected[i]) {
        ADD_FAILURE() << "first difference at image offset " << i;
        break;
      }
    }
    for (size_t i = expected.size(); i < size_t{image.blockCount} * kBlockSize; ++i) {
      if (image.data[i] != profile.fill) {
        ADD_FAILURE() << "no fill byte at offset " << i;
        break;
      }
    }
    return image;
  }

  fs::path MakeBinary(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 12345;
    for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    const fs::path p = dir_ / "payload.bin";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p;
  }

  fs::path dir_;
};

const ChipProfile& Chip(ChipType type) { return *FindChipProfile(static_cast<int>(type)); }

TEST_F(ToolFiles, SdccStm8ApplicationWithRecordsOutOfOrder) {
  const fs::path hex = kData / "stm8_app.ihx";
  const FirmwareImage image = LoadAndCompare(hex, Chip(ChipType::kStm8));
  EXPECT_EQ(image.blockCount, 4u) << "the last record alone would give 3 blocks";
  LoadAndCompare(hex, Chip(ChipType::kStm8NewBootloader));
  LoadAndCompare(hex, ConversionProfile());
}

TEST_F(ToolFiles, SdccBuildOfTheSameSource) {
  if (!Have("sdcc")) GTEST_SKIP() << "SDCC is not installed: only the committed STM8 build is compared";
  fs::copy_file(kData / "stm8_app.c", dir_ / "stm8_app.c");
  ASSERT_TRUE(
      Shell("cd " + Quote(dir_) + " && sdcc -mstm8 --code-loc 0x8800 --out-fmt-ihx stm8_app.c >/dev/null 2>&1"));
  LoadAndCompare(dir_ / "stm8_app.ihx", Chip(ChipType::kStm8));
}

TEST_F(ToolFiles, ObjcopyAvrImageWithStartRecord) {
  const fs::path hex = dir_ / "avr.hex";
  ASSERT_TRUE(Shell("objcopy -I binary -O ihex " + Quote(MakeBinary(3000)) + " " + Quote(hex)));
  EXPECT_EQ(LoadAndCompare(hex, Chip(ChipType::kAvr)).blockCount, 24u);
}

TEST_F(ToolFiles, ObjcopyHc32L072ImageBeyond64K) {
  const fs::path hex = dir_ / "hc32l072.hex";
  ASSERT_TRUE(
      Shell("objcopy -I binary -O ihex --change-addresses 0x2000 " + Quote(MakeBinary(70000)) + " " + Quote(hex)));
  LoadAndCompare(hex, Chip(ChipType::kHc32L072));
}

// objcopy reaches the STM8's second 64 KB page with an extended linear
// address record; the image continues there without a gap.
TEST_F(ToolFiles, ObjcopyStm8ImageBeyond64K) {
  const fs::path hex = dir_ / "stm8.hex";
  ASSERT_TRUE(
      Shell("objcopy -I binary -O ihex --change-addresses 0x8800 " + Quote(MakeBinary(40000)) + " " + Quote(hex)));
  EXPECT_EQ(LoadAndCompare(hex, Chip(ChipType::kStm8)).blockCount, BlocksFor(40000));
  LoadAndCompare(hex, ConversionProfile());
}

TEST_F(ToolFiles, ObjcopyNano100Image) {
  const fs::path hex = dir_ / "nano.hex";
  ASSERT_TRUE(Shell("objcopy -I binary -O ihex " + Quote(MakeBinary(5000)) + " " + Quote(hex)));
  LoadAndCompare(hex, Chip(ChipType::kNano100Sd3bn));
}

}  // namespace
