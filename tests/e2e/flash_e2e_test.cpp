// bmsctl flash against bms-sim with each of the four virtual bootloaders:
// the image the bootloader assembles must be the firmware file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/hex_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_process.h"
#include "upgrade/firmware_image.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(BMS_TEST_DATA_DIR) / "upgrade";

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class FlashE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("flash_e2e");
    fs::create_directories(dir_);
    std::ofstream(dir_ / "Comfig.ini") << "";  // --config must name a file that exists
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Out() const { return dir_ / "assembled.bin"; }

  // bms-sim with `bootloader` and `simOptions`, then bmsctl flash `file`.
  CommandResult Flash(const std::string& bootloader, std::vector<std::string> simOptions, const fs::path& file,
                      std::vector<std::string> flashOptions) {
    std::vector<std::string> options = {"--bootloader", bootloader, "--image-out", Out().string()};
    options.insert(options.end(), simOptions.begin(), simOptions.end());
    SimProcess sim(options);
    EXPECT_TRUE(sim.ok()) << sim.error();
    if (!sim.ok()) return {};
    std::vector<std::string> args = {"--config",   (dir_ / "Comfig.ini").string(), "--port", sim.Port(), "flash",
                                     file.string()};
    args.insert(args.end(), flashOptions.begin(), flashOptions.end());
    return RunBmsctl(args);
  }

  fs::path dir_;
};

// A small HEX file for the HC32-136 SLAVE chips: header line, records from 0x1000.
fs::path WriteSlaveHex(const fs::path& path, size_t length) {
  WriteTestHex(
      path, 0x1000, length, [](size_t at) { return static_cast<uint8_t>(at * 13 % 251); }, "SLAVE");
  return path;
}

fs::path WriteRaw(const fs::path& path, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 7));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// The blocks a HEX file fills, as its chip's loader reads them.
std::vector<uint8_t> HexBlocks(const fs::path& file, ChipType chip) {
  FirmwareImage image;
  EXPECT_EQ(LoadHexImage(file.string(), *FindChipProfile(static_cast<int>(chip)), image), LoadResult::kOk);
  return std::vector<uint8_t>(image.data.begin(), image.data.begin() + image.blockCount * 128);
}

TEST_F(FlashE2e, BbSumStm8BuildOfSdcc) {
  const fs::path file = kData / "stm8_app.ihx";
  CommandResult r = Flash("bb-sum", {}, file, {"--chip", "STM8"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Upgrade success!\n");
  EXPECT_NE(r.err.find("100%  block 4/4"), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(Out()), HexBlocks(file, ChipType::kStm8));
}

TEST_F(FlashE2e, BbCrcSlaveChip) {
  const fs::path file = WriteSlaveHex(dir_ / "slave.hex", 700);
  CommandResult r = Flash("bb-crc", {}, file, {"--chip", "hc32-136_slave", "--boot-baud", "19200"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadAll(Out()), HexBlocks(file, ChipType::kHc32_136Slave));
}

TEST_F(FlashE2e, EbTakesTheConvertedImage) {
  const fs::path hex = dir_ / "fw.hex";
  fs::copy_file(kData / "stm8_app.ihx", hex);
  CommandResult converted = RunBmsctl({"--config", (dir_ / "Comfig.ini").string(), "convert", hex.string()});
  ASSERT_EQ(converted.exitCode, 0) << converted.err;
  EXPECT_EQ(converted.out, hex.string() + "1\n");
  CommandResult r = Flash("eb", {}, hex.string() + "1", {"--chip", "4"});  // 4.STM8-PLX
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadAll(Out()), ReadAll(hex.string() + "1"));
}

// One numbering with the upgrade window: "4.STM8-PLX" is --chip 4, by number,
// by list text or by name.  The old 0-based number 3 still reaches it behind
// --old-chip-numbers, with a deprecation note; a bare number whose meaning
// changed says which chip it now names.
TEST_F(FlashE2e, ChipNumbersAreTheListNumbers) {
  const fs::path hex = dir_ / "fw.hex";
  fs::copy_file(kData / "stm8_app.ihx", hex);
  ASSERT_EQ(RunBmsctl({"--config", (dir_ / "Comfig.ini").string(), "convert", hex.string()}).exitCode, 0);
  struct Case {
    std::vector<std::string> options;
    const char* note;
  } cases[] = {
      {{"--chip", "4.STM8-PLX"}, nullptr},
      {{"--chip", "3", "--old-chip-numbers"},
       "note: --old-chip-numbers is deprecated and goes in the next release; old --chip 3 is --chip 4 (4.STM8-PLX)"},
      {{"--chip", "4"}, "note: --chip 4 is numbered as in the upgrade window's list: 4.STM8-PLX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    fs::remove(Out());
    CommandResult r = Flash("eb", {}, hex.string() + "1", c.options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("blocks to 4.STM8-PLX"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("note:") != std::string::npos, c.note != nullptr) << r.err;
    if (c.note) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadAll(Out()), ReadAll(hex.string() + "1"));
  }
  // 11.STM32 is listed but refused; 12 and the old 0 name nothing.
  for (const char* chip : {"11", "STM32", "12", "0"}) {
    CommandResult r = Flash("eb", {}, hex.string() + "1", {"--chip", chip});
    EXPECT_EQ(r.exitCode, 2) << chip;
  }
}

// The wrong chip (2.STM8 speaks BB-SUM) against a BB-CRC bootloader: the
// failure says the bootloader answered nothing to BB-SUM and which chips
// speak which protocol; the right chip right after it finds the bootloader
// still waiting and succeeds.
TEST_F(FlashE2e, WrongChipThenTheRightOneAtOnce) {
  SimProcess sim({"--bootloader", "bb-crc", "--image-out", Out().string()});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const fs::path file = kData / "stm8_app.ihx";
  auto flash = [&](const char* chip) {
    return RunBmsctl(
        {"--config", (dir_ / "Comfig.ini").string(), "--port", sim.Port(), "flash", file.string(), "--chip", chip});
  };
  CommandResult wrong = flash("STM8");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("The bootloader answered nothing to the BB-SUM handshake, the protocol that 2.STM8 "
                           "expects. The chip type may be wrong: choose the chip whose protocol the BMS's "
                           "bootloader speaks (BB-SUM: 1, 2; BB-CRC: 3, 5, 7, 8, 9, 10; EB: 4; AA55: 6)."),
            std::string::npos)
      << wrong.err;
  CommandResult right = flash("3.STM8-NEW-BOOTLOADER");
  EXPECT_EQ(right.exitCode, 0) << right.err;
  EXPECT_EQ(ReadAll(Out()), HexBlocks(file, ChipType::kStm8NewBootloader));
}

TEST_F(FlashE2e, Aa55WithConfiguredWakeUp) {
  const fs::path file = WriteRaw(dir_ / "wmq.bin", 1000);
  CommandResult r = Flash("aa55", {"--aa55-wake", "0badc0de", "--aa55-answer", "a5a5feedf00d"}, file,
                          {"--chip", "stm8-wmq", "--aa55-wake", "0BADC0DE", "--aa55-answer", "A5A5FEEDF00D"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadAll(Out()), ReadAll(file));
}

TEST_F(FlashE2e, RefusedBlockFailsTheUpgradeAndSaysWhere) {
  const fs::path file = WriteSlaveHex(dir_ / "slave.hex", 700);
  CommandResult r = Flash("bb-crc", {"--refuse-block-always", "4"}, file, {"--chip", "HC32-136_SLAVE"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(
      r.err.find("bmsctl: The upgrade failed. Please try again!\n"
                 "  Stopped at block 5 of 6: the bootloader did not accept it.\n"
                 "  The bootloader is still waiting: run the same command again before power-cycling the pack.\n"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(Out()));

  SimProcess sim({"--bootloader", "bb-crc", "--refuse-block-always", "4"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CommandResult json = RunBmsctl({"--config", (dir_ / "Comfig.ini").string(), "--json", "--port", sim.Port(), "flash",
                                  file.string(), "--chip", "HC32-136_SLAVE"});
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_NE(json.out.find("\"blocks\": 6, \"blocksDone\": 4, \"stage\": \"blocks\""), std::string::npos) << json.out;
}

TEST_F(FlashE2e, RefusesAFileThatDoesNotFitBeforeTouchingThePort) {
  const fs::path file = WriteRaw(dir_ / "big.bin", 64000);
  CommandResult r = Flash("aa55", {}, file, {"--chip", "STM8-WMQ"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("The file does not match the chip"), std::string::npos) << r.err;
}

// Refused before anything is sent: a file without data for the chip, and a
// path that is not a regular file (which would otherwise block or never end).
TEST_F(FlashE2e, RefusesFilesWithoutDataAndNonFiles) {
  const fs::path empty = dir_ / "empty.hex";
  std::ofstream(empty, std::ios::binary) << ":00000001FF\r\n";
  struct Case {
    fs::path file;
    std::string chip, message;
  };
  const std::vector<Case> cases = {
      {empty, "STM8", "The file holds no data for this chip"},
      {WriteRaw(dir_ / "empty.bin", 0), "STM8-WMQ", "The file holds no data for this chip"},
      {"/dev/zero", "STM8-PLX", "This is not a regular file"},
      {dir_, "STM8", "This is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    CommandResult r = Flash("bb-sum", {}, c.file, {"--chip", c.chip});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Out()));
  }
  CommandResult converted = RunBmsctl({"--config", (dir_ / "Comfig.ini").string(), "convert", empty.string()});
  EXPECT_EQ(converted.exitCode, 2);
  EXPECT_NE(converted.err.find("The file holds no data for this chip"), std::string::npos) << converted.err;
  EXPECT_FALSE(fs::exists(empty.string() + "1"));
}

}  // namespace
