// The download procedures against bms-sim's virtual bootloaders, joined by
// the scripted link in virtual time: the image each bootloader assembles
// must be the image sent, and each injected fault must end as it should.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/bootloaders.h"
#include "tests/support/scripted_link.h"
#include "tests/support/sim_link.h"
#include "upgrade/boot_frames.h"
#include "upgrade/download.h"

namespace {

namespace fs = std::filesystem;

// The BMS application answers register writes until the bootloader is
// active; a write to register 0x02 offers it the line.
ScriptedLink::Responder Through(SimBootloader& boot) {
  return [&boot](const std::vector<uint8_t>& w) {
    std::vector<Arrival> out;
    if (!boot.Active() && w.size() == 9 && w[0] == 0xDD && w[1] == 0x5A) {
      out.push_back({3, ParseHex("DD 02 00 00 00 00 77")});
      if (w[2] == 0x02) boot.Handover(static_cast<uint16_t>(w[4] << 8 | w[5]));
      return out;
    }
    for (SimReply& r : boot.OnBytes(w, 0)) out.push_back({r.delayMs + 3, std::move(r.bytes)});
    return out;
  };
}

std::shared_ptr<FirmwareImage> Image(ChipType chip, uint32_t length) {
  const ChipProfile& p = *FindChipProfile(static_cast<int>(chip));
  auto image = std::make_shared<FirmwareImage>();
  image->data.assign(p.ImageSize(), p.fill);
  for (uint32_t i = 0; i < length; ++i) image->data[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  image->blockCount = (length + 127) / 128;
  if (p.format == ImageFormat::kRaw) {
    image->paddedLength = image->blockCount * 128;
    image->tailLength = static_cast<uint8_t>(length % 128);
  } else {
    ComputeBlockSums(*image);
  }
  return image;
}

struct Case {
  const char* what;
  ChipType chip;
  std::vector<std::string> options;  // bms-sim options after --bootloader
  uint32_t length;
  UpgradeResult result;
  uint32_t assembled;  // bytes the bootloader writes; 0 = none
  // Where the download ended, as last reported; the block counts from 1.
  BootStage stage = BootStage::kDone;
  uint32_t block = 0;
};

std::string KindOf(ChipType chip) {
  switch (FindChipProfile(static_cast<int>(chip))->protocol) {
    case BootProtocol::kBbSum: return "bb-sum";
    case BootProtocol::kBbCrc: return "bb-crc";
    case BootProtocol::kEb: return "eb";
    default: return "aa55";
  }
}

TEST(VirtualBootloaders, AssembleWhatEachProcedureSends) {
  using enum ChipType;
  // clang-format off
  const std::vector<Case> cases = {
      {"BB-SUM, STM8", kStm8, {}, 1000, kUpgradeOk, 1024},
      {"BB-SUM, AVR", kAvr, {"--bb-sum-header", "avr"}, 230 * 128, kUpgradeOk, 230 * 128},
      {"BB-SUM, status 1 once", kStm8, {"--refuse-block", "2"}, 600, kUpgradeOk, 640},
      {"BB-SUM, status 1 always", kStm8, {"--refuse-block-always", "1"}, 600, kUpgradeFailed, 0, BootStage::kBlocks, 2},
      {"BB-SUM, no handshake", kStm8, {"--no-handshake"}, 600, kUpgradeFailed, 0, BootStage::kHandshake},
      {"BB-CRC, STM8-NEW-BOOTLOADER", kStm8NewBootloader, {}, 3000, kUpgradeOk, 3072},
      {"BB-CRC, SLAVE boot code", kNano100Slave, {}, 300, kUpgradeOk, 384},
      {"BB-CRC, HC32L072 beyond 64 KB", kHc32L072, {}, 600 * 128, kUpgradeOk, 600 * 128},
      {"BB-CRC, block refused once", kHc32_136, {"--refuse-block", "0"}, 300, kUpgradeOk, 384},
      {"BB-CRC, block refused always", kHc32_136, {"--refuse-block-always", "2"}, 300, kUpgradeFailed, 0,
       BootStage::kBlocks, 3},
      {"BB-CRC, stops at block 5", kStm8NewBootloader, {"--refuse-block-always", "4"}, 1000, kUpgradeFailed, 0,
       BootStage::kBlocks, 5},
      {"EB", kStm8Plx, {}, 1000, kUpgradeOk, 1024},
      {"EB, chunk refused once", kStm8Plx, {"--refuse-block", "5"}, 1000, kUpgradeOk, 1024},
      {"EB, chunk refused always", kStm8Plx, {"--refuse-block-always", "5"}, 1000, kUpgradeFailed, 0, BootStage::kBlocks,
       3},
      {"EB, no wake-up answer", kStm8Plx, {"--no-handshake"}, 1000, kUpgradeFailed, 0, BootStage::kWakeup},
      {"AA55", kStm8Wmq, {}, 1000, kUpgradeOk, 1000},
      {"AA55, whole blocks", kStm8Wmq, {}, 1024, kUpgradeOk, 1024},
      {"AA55, early end after packet 3", kStm8Wmq, {"--early-end", "3"}, 1280, kUpgradeOk, 384},
      {"AA55, packet refused once", kStm8Wmq, {"--refuse-block", "1"}, 1000, kUpgradeOk, 1000},
      {"AA55, other wake-up code", kStm8Wmq, {"--aa55-wake", "01020304"}, 1000, kUpgradeFailed, 0, BootStage::kWakeup},
  };
  // clang-format on
  const fs::path out = fs::path(::testing::TempDir()) / "virtual_boot_image.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out);
    std::vector<std::string> args = {"--bootloader", KindOf(c.chip), "--image-out", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    BootloaderConfig config;
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) ASSERT_TRUE(TakeBootloaderOption(args, i, config, error)) << args[i];
    ASSERT_EQ(error, "");
    auto boot = MakeSimBootloader(config, error);
    ASSERT_TRUE(boot) << error;

    ScriptedLink link(Through(*boot));
    UpgradeJob job;
    job.chip = c.chip;
    job.image = Image(c.chip, c.length);
    job.serial.portIndex = 0;
    job.serial.portPath = "/dev/ttySIM";
    UpgradeProgress last;
    job.onProgress = job.onStage = [&last](const UpgradeProgress& p) { last = p; };
    EXPECT_EQ(RunDownload(link, job), c.result);
    EXPECT_EQ(last.stage, c.stage);
    if (c.stage == BootStage::kBlocks) {
      EXPECT_EQ(last.blocksDone + 1, c.block);
    }
    if (!c.assembled) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(got.size(), c.assembled);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), job.image->data.begin()));
  }
  fs::remove(out);
}

// Behind the virtual BMS itself: the application answers the boot-code
// write and hands over; EB and AA55 wake on their own frames.
TEST(VirtualBootloaders, BehindTheVirtualBms) {
  using enum ChipType;
  for (ChipType chip : {kStm8, kHc32_136Slave, kStm8Plx, kStm8Wmq}) {
    SCOPED_TRACE(KindOf(chip));
    SimBootOptions options;
    options.log = [](const std::string&) {};
    const fs::path out = fs::path(::testing::TempDir()) / "behind_bms.bin";
    fs::remove(out);
    options.imageOut = out.string();
    SimLink link;
    const std::string kind = KindOf(chip);
    link.bms().AttachBootloader(kind == "bb-sum"   ? MakeBbSumBootloader(options)
                                : kind == "bb-crc" ? MakeBbCrcBootloader(options)
                                : kind == "eb"     ? MakeEbBootloader(options)
                                                   : MakeAa55Bootloader(options));
    UpgradeJob job;
    job.chip = chip;
    job.image = Image(chip, 700);
    job.serial.portIndex = 0;
    job.serial.portPath = "/dev/ttySIM";
    EXPECT_EQ(RunDownload(link, job), kUpgradeOk);
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(got.size(), 700u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), job.image->data.begin()));
    in.close();  // Windows removes no file that is still open
    fs::remove(out);
  }
}

TEST(VirtualBootloaders, CheckWhatTheyReceive) {
  std::vector<std::string> log;
  SimBootOptions options;
  options.log = [&log](const std::string& m) { log.push_back(m); };

  auto crc = MakeBbCrcBootloader(options);
  crc->Handover(0x1234);
  EXPECT_FALSE(crc->Active()) << "another boot code leaves the application running";
  crc->Handover(0x6B2E);
  ASSERT_TRUE(crc->Active());
  std::vector<uint8_t> block(130, 0x42);
  block[0] = 0;
  block[1] = 1;  // block 1 before block 0
  auto frame = BuildBbCrcFrame(kBbBlock, block);
  auto replies = crc->OnBytes(frame, 0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes.size(), 9u);
  EXPECT_EQ(replies[0].bytes[3], 1);
  block[1] = 0;
  frame = BuildBbCrcFrame(kBbBlock, block);
  frame[50] ^= 0xFF;  // damaged on the line
  replies = crc->OnBytes(frame, 0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].bytes[3], 0);
  // An end frame whose length does not match the blocks received writes nothing.
  EXPECT_TRUE(crc->OnBytes(BuildBbCrcFrame(kBbFinish, ParseHex("AA 55 00 00 00 80 00 00 00 00")), 0).empty());
  EXPECT_TRUE(crc->Active());
  EXPECT_GE(log.size(), 3u);

  auto eb = MakeEbBootloader(options);
  EXPECT_TRUE(eb->OnBytes(BuildEbFrame(0x81, ParseHex("44")), 0).empty()) << "asleep: no answer";
  auto woken = eb->OnBytes(ParseHex("EB 01 00 04 80 22 A6 F5"), 0);
  ASSERT_EQ(woken.size(), 1u);
  EXPECT_EQ(HexBytes(woken[0].bytes), "EB 01 00 04 80 33 B7 F5");
  auto early = eb->OnBytes(BuildEbFrame(0x81, ParseHex("44")), 0);  // before the baud step
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].bytes[5], 0xEE);
}

TEST(VirtualBootloaders, OptionErrors) {
  BootloaderConfig config;
  std::string error;
  std::vector<std::string> args = {"--bootloader", "xmodem"};
  size_t i = 0;
  EXPECT_TRUE(TakeBootloaderOption(args, i, config, error));
  EXPECT_NE(error, "");
  args = {"--port", "x"};
  i = 0;
  error.clear();
  EXPECT_FALSE(TakeBootloaderOption(args, i, config, error));
  config = {};
  args = {"--refuse-block=abc"};
  i = 0;
  ASSERT_TRUE(TakeBootloaderOption(args, i, config, error));
  config.kind = "eb";
  EXPECT_EQ(MakeSimBootloader(config, error), nullptr);
  EXPECT_NE(error, "");
  EXPECT_EQ(MakeSimBootloader(BootloaderConfig{}, error), nullptr);
}

}  // namespace
