// The download procedures on a scripted bootloader, in virtual time: the
// frames sent, every wait, attempt count, status rule and progress position.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/port_claim.h"
#include "tests/support/scripted_link.h"
#include "upgrade/boot_frames.h"
#include "upgrade/download.h"
#include "upgrade/download_worker.h"

namespace {

constexpr int kSilent = -1;
const char kDevice[] = "/dev/ttyBOOT";

std::shared_ptr<FirmwareImage> HexImage(ChipType chip, uint32_t blocks, uint8_t value = 0x11) {
  auto image = std::make_shared<FirmwareImage>();
  const ChipProfile& p = *FindChipProfile(static_cast<int>(chip));
  image->data.assign(p.ImageSize(), p.fill);
  for (uint32_t i = 0; i < blocks * kBlockSize; ++i) image->data[i] = static_cast<uint8_t>(value + i);
  image->blockCount = blocks;
  ComputeBlockSums(*image);
  return image;
}

std::shared_ptr<FirmwareImage> RawImage(ChipType chip, uint32_t length, uint8_t value = 0x11) {
  auto image = std::make_shared<FirmwareImage>();
  image->data.assign(FindChipProfile(static_cast<int>(chip))->ImageSize(), 0xFF);
  for (uint32_t i = 0; i < length; ++i) image->data[i] = static_cast<uint8_t>(value + i);
  image->blockCount = (length + 127) / 128;
  image->paddedLength = image->blockCount * 128;
  image->tailLength = static_cast<uint8_t>(length % 128);
  return image;
}

// Scripted answers: each entry is used once, then `fallback` for ever.
struct Script {
  std::deque<int> entries;
  int fallback;
  int Next() {
    if (entries.empty()) return fallback;
    int v = entries.front();
    entries.pop_front();
    return v;
  }
};

std::vector<Arrival> Reply(std::vector<uint8_t> bytes) { return {Arrival{5, std::move(bytes)}}; }

struct Download {
  ScriptedLink link;
  UpgradeJob job;
  std::vector<int> percents;
  std::vector<uint32_t> blocks;

  Download(ChipType chip, std::shared_ptr<FirmwareImage> image) {
    job.chip = chip;
    job.image = std::move(image);
    job.serial.portIndex = 0;
    job.serial.portPath = kDevice;
    job.serial.baudRate = 9600;
    job.serial.parityIndex = 2;
    job.serial.stopBits = 2;
    job.onProgress = [this](const UpgradeProgress& p) {
      percents.push_back(p.percent);
      blocks.push_back(p.blocksDone);
    };
  }
  UpgradeResult Run() { return RunDownload(link, job); }

  // Written frames whose first bytes are `prefix`.
  std::vector<ScriptedLink::Written> Sent(std::vector<uint8_t> prefix) const {
    std::vector<ScriptedLink::Written> out;
    for (const auto& w : link.Writes())
      if (w.bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), w.bytes.begin()))
        out.push_back(w);
    return out;
  }
  size_t Count(const std::string& event) const {
    return static_cast<size_t>(std::count(link.Events().begin(), link.Events().end(), event));
  }
};

TEST(BootFrames, Crc16ModbusCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc16Modbus(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), 0x4B37);
  EXPECT_EQ(Crc16Modbus({}), 0xFFFF);
}

// ---- BB peers ------------------------------------------------------------

// Answers the BMS register write, the handshake (unless silent) and, after
// a block has been sent, each status query (BB-SUM) or block (BB-CRC) by
// `answers`: a status byte or kSilent.
ScriptedLink::Responder BbPeer(size_t replyLength, int silentHandshakes, Script* answers) {
  auto handshaken = std::make_shared<bool>(false);
  auto silent = std::make_shared<int>(silentHandshakes);
  return [=](const std::vector<uint8_t>& w) -> std::vector<Arrival> {
    auto reply = [&](int status) {
      if (status == kSilent) return std::vector<Arrival>{};
      std::vector<uint8_t> r(replyLength, 0xEE);
      r[0] = 0xBB;
      r[1] = w[1];
      r[3] = static_cast<uint8_t>(status);
      return Reply(r);
    };
    if (w[0] == 0xDD) return Reply(ParseHex("DD 02 00 00 00 00 77"));
    if (w[0] != 0xBB) return {};
    const bool sum = replyLength == 7;
    if (w[1] == kBbHandshake && !*handshaken) {
      if ((*silent)-- > 0) return {};
      *handshaken = true;
      return reply(0);
    }
    if (w[1] == kBbHandshake && sum) return reply(answers->Next());
    if (w[1] == kBbBlock && !sum) return reply(answers->Next());
    return {};
  };
}

TEST(BbSumDownload, SendsEachBlockAsHeaderQuartersAndStatusQuery) {
  Download d(ChipType::kStm8, HexImage(ChipType::kStm8, 2));
  Script ok{{}, 0};
  d.link.SetResponder(BbPeer(7, 0, &ok));
  ASSERT_EQ(d.Run(), kUpgradeOk);

  const auto& e = d.link.Events();
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[0], "open " + PortDevice(d.job.serial) + " 9600 2");
  EXPECT_EQ(e[1], "reconfigure 9600 0");
  EXPECT_EQ(e[2], "parity E");
  EXPECT_EQ(d.Sent({0xDD, 0x5A, 0x02, 0x02, 0x6B, 0x2E}).size(), 2u);  // twice per wake-up
  EXPECT_EQ(d.Count("reconfigure 38400 0"), 1u);
  EXPECT_EQ(e.back(), "close");

  const auto handshakes = d.Sent({0xBB, 0x3A, 0x20});
  ASSERT_EQ(handshakes.size(), 3u);  // the handshake and one status query per block
  EXPECT_NE(handshakes[1].bytes, handshakes[2].bytes) << "fresh filler bytes";
  const auto headers = d.Sent({0xBB, 0x30, 0x20});
  ASSERT_EQ(headers.size(), 2u);
  const auto& img = *d.job.image;
  EXPECT_EQ(headers[1].bytes[3], 0x00);
  EXPECT_EQ(headers[1].bytes[4], 0x01);
  EXPECT_EQ(headers[1].bytes[5], static_cast<uint8_t>(img.blockSum[1] >> 8));
  EXPECT_EQ(headers[1].bytes[6], static_cast<uint8_t>(img.blockSum[1]));

  // Header, 30 ms, four quarters 30 ms apart, 50 ms, the status query.
  const auto quarters = d.Sent({0xBB, 0x31, 0x20});
  const auto lastQuarter = d.Sent({0xBB, 0x34, 0x20});
  EXPECT_GT(quarters[0].atMs - headers[0].atMs, 30u);
  EXPECT_GT(handshakes[1].atMs - lastQuarter[0].atMs, 80u);
  EXPECT_EQ(std::vector<uint8_t>(quarters[1].bytes.begin() + 3, quarters[1].bytes.begin() + 35),
            std::vector<uint8_t>(img.data.begin() + 128, img.data.begin() + 160));

  const auto ends = d.Sent({0xBB, 0x3B});
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(HexBytes(ends[0].bytes), "BB 3B 20 " + HexBytes(std::vector<uint8_t>(32, 0)) + " FF A5 CC");
  EXPECT_EQ(d.percents, (std::vector<int>{0, 0, 50, 100}));
}

TEST(BbSumDownload, HeaderOfBlock5ByChip) {
  for (ChipType chip : {ChipType::kAvr, ChipType::kStm8}) {
    Download d(chip, HexImage(chip, 6));
    Script ok{{}, 0};
    d.link.SetResponder(BbPeer(7, 0, &ok));
    ASSERT_EQ(d.Run(), kUpgradeOk);
    const uint32_t s = d.job.image->blockSum[5];
    const auto header = d.Sent({0xBB, 0x30, 0x20})[5].bytes;
    const std::vector<uint8_t> start(header.begin() + 3, header.begin() + 8);
    if (chip == ChipType::kAvr) EXPECT_EQ(start, (std::vector<uint8_t>{0x05, uint8_t(s >> 8), uint8_t(s), 0, 0}));
    else EXPECT_EQ(start, (std::vector<uint8_t>{0x00, 0x05, uint8_t(s >> 8), uint8_t(s), 0}));
  }
}

TEST(BbSumDownload, HandshakeRetries) {
  for (int silent : {2, 3}) {
    Download d(ChipType::kAvr, HexImage(ChipType::kAvr, 1));
    Script ok{{}, 0};
    d.link.SetResponder(BbPeer(7, silent, &ok));
    EXPECT_EQ(d.Run(), silent < 3 ? kUpgradeOk : kUpgradeFailed);
    EXPECT_EQ(d.Sent({0xBB, 0x3A}).size(), silent < 3 ? 4u : 3u);
    EXPECT_EQ(d.Sent({0xDD}).size(), silent < 3 ? 6u : 6u);
    EXPECT_EQ(d.link.Events().back(), "close");
  }
}

TEST(BbSumDownload, StatusOneSendsTheBlockAgainThreeTimesAtMost) {
  Download again(ChipType::kStm8, HexImage(ChipType::kStm8, 1));
  Script once{{1}, 0};
  again.link.SetResponder(BbPeer(7, 0, &once));
  EXPECT_EQ(again.Run(), kUpgradeOk);
  EXPECT_EQ(again.Sent({0xBB, 0x30}).size(), 2u);

  Download refused(ChipType::kStm8, HexImage(ChipType::kStm8, 2));
  Script always{{}, 1};
  refused.link.SetResponder(BbPeer(7, 0, &always));
  EXPECT_EQ(refused.Run(), kUpgradeFailed);
  EXPECT_EQ(refused.Sent({0xBB, 0x30}).size(), 3u);
  EXPECT_EQ(refused.Sent({0xBB, 0x3A}).size(), 1u + 3u) << "a status other than 0 ends the attempt at once";
  EXPECT_TRUE(refused.Sent({0xBB, 0x3B}).empty());
}

TEST(BbSumDownload, StatusQueryWithoutReplyIsRepeated) {
  Download d(ChipType::kStm8, HexImage(ChipType::kStm8, 1));
  Script script{{kSilent, kSilent, 0}, 0};
  d.link.SetResponder(BbPeer(7, 0, &script));
  EXPECT_EQ(d.Run(), kUpgradeOk);
  const auto queries = d.Sent({0xBB, 0x3A});
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_EQ(d.Sent({0xBB, 0x30}).size(), 1u) << "all three queries belong to one attempt";
  EXPECT_GE(queries[2].atMs - queries[1].atMs, 1000u);
  EXPECT_NE(queries[2].bytes, queries[3].bytes);

  Download silent(ChipType::kStm8, HexImage(ChipType::kStm8, 1));
  Script never{{}, kSilent};
  silent.link.SetResponder(BbPeer(7, 0, &never));
  EXPECT_EQ(silent.Run(), kUpgradeFailed);
  EXPECT_EQ(silent.Sent({0xBB, 0x3A}).size(), 1u + 9u);
}

TEST(BbSumDownload, NoBlocksMeansHandshakeAndEndFramesOnly) {
  Download d(ChipType::kStm8, HexImage(ChipType::kStm8, 0));
  Script ok{{}, 0};
  d.link.SetResponder(BbPeer(7, 0, &ok));
  EXPECT_EQ(d.Run(), kUpgradeOk);
  EXPECT_EQ(d.link.Writes().size(), 2u + 1u + 2u);  // two register writes, handshake, two end frames
}

TEST(BbSumDownload, AnotherChipIsNotHandled) {
  ScriptedLink link;
  Script ok{{}, 0};
  link.SetResponder(BbPeer(7, 0, &ok));
  link.Open(kDevice, 9600, 0);
  UpgradeJob job;
  job.chip = ChipType::kStm8NewBootloader;
  job.image = HexImage(ChipType::kStm8, 1);
  BootSession session(link, job);
  EXPECT_EQ(DownloadBbSum(session), kUpgradeUnsupported);
}

TEST(Download, FailedHandshakeWriteEndsAtOnce) {
  Download d(ChipType::kStm8, HexImage(ChipType::kStm8, 1));
  d.link.failWrite = true;
  EXPECT_EQ(d.Run(), kUpgradeFailed);
  size_t handshakes = std::count_if(d.link.Events().begin(), d.link.Events().end(),
                                    [](const std::string& e) { return e.rfind("write BB 3A", 0) == 0; });
  EXPECT_EQ(handshakes, 1u);
}

TEST(Download, PortThatCannotBeOpened) {
  Download d(ChipType::kHc32L072, HexImage(ChipType::kHc32L072, 1));
  d.link.failOpen = true;
  EXPECT_EQ(d.Run(), kUpgradeOpenFailed);
  EXPECT_TRUE(d.link.Writes().empty());
  EXPECT_EQ(d.Count("close"), 0u);
  EXPECT_EQ(d.percents, std::vector<int>{0});
}

TEST(Download, RefusesAnImageThatDoesNotFitTheChip) {
  auto image = HexImage(ChipType::kAvr, 1);
  image->blockCount = 241;
  Download d(ChipType::kAvr, image);
  EXPECT_EQ(d.Run(), kUpgradeFailed);
  EXPECT_TRUE(d.link.Events().empty()) << "nothing opened, nothing sent";

  Download stm32(ChipType::kStm32, HexImage(ChipType::kAvr, 1));
  EXPECT_EQ(stm32.Run(), kUpgradeUnsupported);
}

// ---- BB-CRC ---------------------------------------------------------------

TEST(BbCrcDownload, BlocksAndEndFrameOfAThreeBlockErasedImage) {
  auto image = HexImage(ChipType::kNano100Sd3bn, 3);
  std::fill(image->data.begin(), image->data.end(), 0xFF);
  Download d(ChipType::kNano100Sd3bn, image);
  Script ok{{}, 0};
  d.link.SetResponder(BbPeer(9, 0, &ok));
  ASSERT_EQ(d.Run(), kUpgradeOk);
  EXPECT_EQ(d.Sent({0xDD, 0x5A, 0x02, 0x02, 0x6B, 0x2E}).size(), 1u);
  EXPECT_EQ(d.Sent({0xBB, 0x3A, 0x01}).front().bytes.size(), 7u);
  const auto blocks = d.Sent({0xBB, 0x30, 0x82});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].bytes.size(), 136u);
  EXPECT_EQ(blocks[2].bytes[3], 0x00);
  EXPECT_EQ(blocks[2].bytes[4], 0x02);
  const auto ends = d.Sent({0xBB, 0x3B});
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(HexBytes(ends[0].bytes), "BB 3B 0A AA 55 00 00 01 80 00 01 7E 80 7F 74 CC");
  EXPECT_GE(ends[1].atMs - ends[0].atMs, 100u);
  EXPECT_EQ(d.percents, (std::vector<int>{0, 0, 33, 66, 100}));
}

TEST(BbCrcDownload, RefusedBlockIsSentAgainThreeTimesAtMost) {
  Download again(ChipType::kHc32_136, HexImage(ChipType::kHc32_136, 2));
  Script once{{0, 1, kSilent}, 0};
  again.link.SetResponder(BbPeer(9, 0, &once));
  EXPECT_EQ(again.Run(), kUpgradeOk);
  const auto blocks = again.Sent({0xBB, 0x30});
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].bytes, blocks[2].bytes);
  EXPECT_EQ(blocks[2].bytes, blocks[3].bytes);

  Download refused(ChipType::kHc32_136, HexImage(ChipType::kHc32_136, 2));
  Script always{{}, 1};
  refused.link.SetResponder(BbPeer(9, 0, &always));
  EXPECT_EQ(refused.Run(), kUpgradeFailed);
  EXPECT_EQ(refused.Sent({0xBB, 0x30}).size(), 3u);
}

TEST(BbCrcDownload, OnlyTheStatusByteOfAReplyCounts) {
  Download d(ChipType::kStm8NewBootloader, HexImage(ChipType::kStm8NewBootloader, 1));
  d.link.SetResponder([](const std::vector<uint8_t>& w) -> std::vector<Arrival> {
    if (w[0] == 0xBB) return Reply(ParseHex("00 11 22 00 44 55 66 77 88"));  // wrong start, check, end
    return {};
  });
  EXPECT_EQ(d.Run(), kUpgradeOk);
}

TEST(BbCrcDownload, SlaveChipsUseTheirBootCodeAndTheBaudChoice) {
  Download d(ChipType::kHc32_136Slave, HexImage(ChipType::kHc32_136Slave, 1));
  d.job.upgradeBaudIndex = 1;
  Script ok{{}, 0};
  d.link.SetResponder(BbPeer(9, 0, &ok));
  EXPECT_EQ(d.Run(), kUpgradeOk);
  EXPECT_EQ(d.Sent({0xDD, 0x5A, 0x02, 0x02, 0x5E, 0x1A}).size(), 1u);
  EXPECT_TRUE(d.Sent({0xDD, 0x5A, 0x02, 0x02, 0x6B, 0x2E}).empty());
  EXPECT_EQ(d.Count("reconfigure 19200 0"), 1u);
}

// ---- EB -------------------------------------------------------------------

// An EB bootloader: the wake-up answer 80 33 (unless silent), 81 11 to
// every step, and `chunks` for chunk requests (81 11, kSilent or a refusal).
ScriptedLink::Responder EbPeer(int silentWakeups, Script* chunks) {
  auto silent = std::make_shared<int>(silentWakeups);
  return [=](const std::vector<uint8_t>& w) -> std::vector<Arrival> {
    if (w.size() < 6 || w[0] != 0xEB) return {};
    if (w[4] == 0x80 && w[5] == 0x22) {
      if ((*silent)-- > 0) return {};
      return Reply(BuildEbFrame(0x80, std::vector<uint8_t>{0x33}));
    }
    if (w[4] == 0x80) return {};  // go: no answer
    int answer = w[4] == 0x82 && w[3] == 71 ? chunks->Next() : 0x11;
    if (answer == kSilent) return {};
    return Reply(BuildEbFrame(0x81, std::vector<uint8_t>{static_cast<uint8_t>(answer)}));
  };
}

TEST(EbDownload, TwoChunksOfA128ByteImage) {
  Download d(ChipType::kStm8Plx, RawImage(ChipType::kStm8Plx, 100));
  d.job.upgradeBaudIndex = 0;
  Script ok{{}, 0x11};
  d.link.SetResponder(EbPeer(0, &ok));
  ASSERT_EQ(d.Run(), kUpgradeOk);
  std::vector<std::string> frames;
  for (const auto& w : d.link.Writes())
    frames.push_back(HexBytes(std::span(w.bytes).first(std::min<size_t>(w.bytes.size(), 12))));
  // clang-format off
  const std::vector<std::string> expected = {
      "EB 01 00 04 80 22 A6 F5", "EB 01 00 04 80 55 D9 F5", "EB 01 00 08 81 33 00 00 25 80 61 F5",
      "EB 01 00 04 81 44 C9 F5", "EB 01 00 07 82 00 00 00 80 09 F5", "EB 01 00 04 81 55 DA F5",
      "EB 01 00 47 82 00 00 00 00 11 12 13", "EB 01 00 47 82 00 00 00 40 51 52 53",
      "EB 01 00 04 81 66 EB F5", "EB 01 00 04 81 99 1E F5"};
  // clang-format on
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(d.percents, (std::vector<int>{0, 0, 50, 100}));

  // Woken at the application's settings, then reopened at 9600 whatever the baud choice.
  const auto& e = d.link.Events();
  const auto close = std::find(e.begin(), e.end(), "close");
  ASSERT_NE(close, e.end());
  EXPECT_EQ(*(close + 1), "open " + PortDevice(d.job.serial) + " 9600 2");
  EXPECT_EQ(*(close + 2), "reconfigure 9600 0");
  EXPECT_EQ(*(close + 3), "parity N");
  EXPECT_EQ(std::count(e.begin(), e.end(), "parity E"), 1);
}

TEST(EbDownload, LengthRequestAndChunk19) {
  EXPECT_EQ(HexBytes(BuildEbFrame(0x82, ParseHex("00 00 04 00"))), "EB 01 00 07 82 00 00 04 00 8D F5");
  Download d(ChipType::kStm8Plx, RawImage(ChipType::kStm8Plx, 1280));
  Script ok{{}, 0x11};
  d.link.SetResponder(EbPeer(0, &ok));
  ASSERT_EQ(d.Run(), kUpgradeOk);
  const auto chunks = d.Sent({0xEB, 0x01, 0x00, 0x47, 0x82});
  ASSERT_EQ(chunks.size(), 20u);
  EXPECT_EQ(HexBytes(std::span(chunks[19].bytes).subspan(5, 4)), "00 00 04 C0");
  EXPECT_EQ(chunks[19].bytes[9], d.job.image->data[0x4C0]);
}

TEST(EbDownload, WakeUpStepAndChunkRetries) {
  Download late(ChipType::kStm8Plx, RawImage(ChipType::kStm8Plx, 128));
  Script again{{0xEE, kSilent}, 0x11};  // chunk 0 refused, then not answered
  late.link.SetResponder(EbPeer(4, &again));
  EXPECT_EQ(late.Run(), kUpgradeOk);
  EXPECT_EQ(late.Sent({0xEB, 0x01, 0x00, 0x04, 0x80, 0x22}).size(), 5u);
  EXPECT_EQ(late.Sent({0xEB, 0x01, 0x00, 0x47}).size(), 4u);

  Download asleep(ChipType::kStm8Plx, RawImage(ChipType::kStm8Plx, 128));
  Script ok{{}, 0x11};
  asleep.link.SetResponder(EbPeer(5, &ok));
  EXPECT_EQ(asleep.Run(), kUpgradeFailed);
  EXPECT_EQ(asleep.link.Writes().size(), 5u);

  Download refused(ChipType::kStm8Plx, RawImage(ChipType::kStm8Plx, 128));
  Script never{{}, 0xEE};
  refused.link.SetResponder(EbPeer(0, &never));
  EXPECT_EQ(refused.Run(), kUpgradeFailed);
  EXPECT_EQ(refused.Sent({0xEB, 0x01, 0x00, 0x47}).size(), 3u);
  EXPECT_TRUE(refused.Sent({0xEB, 0x01, 0x00, 0x04, 0x81, 0x66}).empty());

  Download stuck(ChipType::kStm8Plx, RawImage(ChipType::kStm8Plx, 128));
  stuck.link.SetResponder([](const std::vector<uint8_t>& w) -> std::vector<Arrival> {
    if (w[4] == 0x80 && w[5] == 0x22) return Reply(BuildEbFrame(0x80, std::vector<uint8_t>{0x33}));
    return {};  // no step is ever answered
  });
  EXPECT_EQ(stuck.Run(), kUpgradeFailed);
  EXPECT_EQ(stuck.Sent({0xEB, 0x01, 0x00, 0x08, 0x81, 0x33}).size(), 5u);
}

// ---- AA55 -----------------------------------------------------------------

ScriptedLink::Responder Aa55Peer(const Aa55Settings& settings, Script* packets) {
  return [=](const std::vector<uint8_t>& w) -> std::vector<Arrival> {
    if (w.size() == 6 && w[0] == 0xA5 && w[1] == 0xA5) {
      if (!std::equal(settings.wakeCode.begin(), settings.wakeCode.end(), w.begin() + 2)) return {};
      return Reply(std::vector<uint8_t>(settings.wakeAnswer.begin(), settings.wakeAnswer.end()));
    }
    if (w.size() != kAa55PacketSize) return {};
    int answer = packets->Next();
    if (answer == kSilent) return {};
    return Reply({0xA5, 0xA5, w[2], w[3], static_cast<uint8_t>(answer), 0x00});
  };
}

TEST(Aa55Download, PacketsCountsAndWaits) {
  auto image = RawImage(ChipType::kStm8Wmq, 256);
  std::fill(image->data.begin(), image->data.begin() + 128, 0xFF);
  Download d(ChipType::kStm8Wmq, image);
  Script ok{{}, 0x30};
  d.link.SetResponder(Aa55Peer(d.job.aa55, &ok));
  ASSERT_EQ(d.Run(), kUpgradeOk);
  const auto packets = d.Sent({0xAA, 0x55});
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(HexBytes(packets[0].bytes), "AA 55 00 01 80 " + HexBytes(std::vector<uint8_t>(128, 0xFF)) + " 5E FD");
  EXPECT_EQ(packets[1].bytes[4], 0x00) << "a length that is a multiple of 128 sends count 0 last";
  EXPECT_GE(packets[1].atMs - packets[0].atMs, 150u);
  const auto wake = d.Sent({0xA5, 0xA5});
  ASSERT_EQ(wake.size(), 1u);
  EXPECT_EQ(HexBytes(wake[0].bytes), "A5 A5 " + HexBytes(d.job.aa55.wakeCode));
  EXPECT_EQ(d.percents, (std::vector<int>{0, 0, 50, 100}));
}

TEST(Aa55Download, ShortLastPacketAndRetries) {
  Download d(ChipType::kStm8Wmq, RawImage(ChipType::kStm8Wmq, 1000));
  Script script{{0x30, 0x31, kSilent}, 0x30};
  d.link.SetResponder(Aa55Peer(d.job.aa55, &script));
  ASSERT_EQ(d.Run(), kUpgradeOk);
  const auto packets = d.Sent({0xAA, 0x55});
  ASSERT_EQ(packets.size(), 10u);
  EXPECT_EQ(packets[1].bytes, packets[3].bytes);
  EXPECT_EQ(packets.back().bytes[3], 8);
  EXPECT_EQ(packets.back().bytes[4], 104);

  Download refused(ChipType::kStm8Wmq, RawImage(ChipType::kStm8Wmq, 1000));
  Script never{{}, 0x31};
  refused.link.SetResponder(Aa55Peer(refused.job.aa55, &never));
  EXPECT_EQ(refused.Run(), kUpgradeFailed);
  EXPECT_EQ(refused.Sent({0xAA, 0x55}).size(), 3u);
}

TEST(Aa55Download, EarlyEndAfterPacket3Of10) {
  Download d(ChipType::kStm8Wmq, RawImage(ChipType::kStm8Wmq, 1280));
  Script script{{0x30, 0x30, 0x55}, 0x30};
  d.link.SetResponder(Aa55Peer(d.job.aa55, &script));
  EXPECT_EQ(d.Run(), kUpgradeOk);
  EXPECT_EQ(d.Sent({0xAA, 0x55}).size(), 3u);
  EXPECT_EQ(d.percents.back(), 100);
}

TEST(Aa55Download, WakeUpNeedsTheWholeConfiguredAnswer) {
  Download d(ChipType::kStm8Wmq, RawImage(ChipType::kStm8Wmq, 128));
  d.job.aa55.wakeCode = {1, 2, 3, 4};
  d.job.aa55.wakeAnswer = {0xA5, 0xA5, 9, 9, 9, 9};
  Aa55Settings other = d.job.aa55;
  other.wakeAnswer[5] = 8;  // the bootloader answers one byte differently
  Script ok{{}, 0x30};
  d.link.SetResponder(Aa55Peer(other, &ok));
  EXPECT_EQ(d.Run(), kUpgradeFailed);
  EXPECT_EQ(d.Sent({0xA5, 0xA5, 1, 2, 3, 4}).size(), 5u);
  EXPECT_TRUE(d.Sent({0xAA, 0x55}).empty());
}

TEST(Aa55Download, NoBlocksGoesStraightToSuccess) {
  auto image = RawImage(ChipType::kStm8Wmq, 0);
  Download d(ChipType::kStm8Wmq, image);
  Script ok{{}, 0x30};
  d.link.SetResponder(Aa55Peer(d.job.aa55, &ok));
  EXPECT_EQ(d.Run(), kUpgradeOk);
  EXPECT_TRUE(d.Sent({0xAA, 0x55}).empty());
}

// ---- the worker ------------------------------------------------------------

TEST(DownloadWorker, HoldsThePortUntilItHasReported) {
  ASSERT_TRUE(IsPortFree());
  auto image = HexImage(ChipType::kHc32L072, 2);
  UpgradeJob job;
  job.chip = ChipType::kHc32L072;
  job.image = image;
  job.serial.portIndex = 0;
  job.serial.portPath = kDevice;
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  UpgradeResult result = kUpgradeFailed;
  bool portFreeAtDone = true;
  std::atomic<bool> claimedWhileRunning{false};
  auto makeLine = [&claimedWhileRunning] {
    claimedWhileRunning = !IsPortFree();
    auto link = std::make_unique<ScriptedLink>();
    auto ok = std::make_shared<Script>(Script{{}, 0});
    link->SetResponder([inner = BbPeer(9, 0, ok.get()), ok](const std::vector<uint8_t>& w) { return inner(w); });
    return std::unique_ptr<SerialLine>(std::move(link));
  };
  ClaimPort();
  EXPECT_FALSE(TryStartDownload(makeLine, job, {})) << "port busy";
  ReleasePort();
  ASSERT_TRUE(TryStartDownload(makeLine, job, [&](UpgradeResult r, const LinkProblem&) {
    std::lock_guard<std::mutex> lock(m);
    ++calls;
    result = r;
    portFreeAtDone = IsPortFree();
    cv.notify_all();
  }));
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return calls > 0; });
  }
  JoinCurrentWorker();
  EXPECT_TRUE(claimedWhileRunning);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result, kUpgradeOk);
  EXPECT_TRUE(portFreeAtDone) << "the line is released before the completion call, so a retry finds it free";
  EXPECT_TRUE(IsPortFree());
}

}  // namespace
