#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "upgrade/aa55_settings.h"

TEST(Aa55Settings, KeptInTheSettingsFileWithDefaultsForBadValues) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "aa55_settings.ini";
  std::filesystem::remove(path);
  const Aa55Settings defaults;
  EXPECT_EQ(LoadAa55Settings(path.string()).wakeCode, defaults.wakeCode);

  Aa55Settings s;
  s.wakeCode = {0x01, 0x02, 0xAB, 0xCD};
  s.wakeAnswer = {0xA5, 0xA5, 0x10, 0x20, 0x30, 0x40};
  ASSERT_TRUE(SaveAa55Settings(path.string(), s));
  const Aa55Settings back = LoadAa55Settings(path.string());
  EXPECT_EQ(back.wakeCode, s.wakeCode);
  EXPECT_EQ(back.wakeAnswer, s.wakeAnswer);

  std::ofstream(path) << "[Aa55Boot]\nWakeCode=12 34 56\nWakeAnswer=A5A5 0102 030G\n";
  EXPECT_EQ(LoadAa55Settings(path.string()).wakeCode, defaults.wakeCode);
  EXPECT_EQ(LoadAa55Settings(path.string()).wakeAnswer, defaults.wakeAnswer);
  std::filesystem::remove(path);
}

TEST(Aa55Settings, ParsesExactByteCounts) {
  EXPECT_EQ(ParseWakeCode("0a0B0c0D"), (std::array<uint8_t, 4>{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(ParseWakeCode("0A 0B 0C 0D"), (std::array<uint8_t, 4>{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_FALSE(ParseWakeCode("0A0B0C"));
  EXPECT_FALSE(ParseWakeCode("0A0B0C0D0E"));
  EXPECT_FALSE(ParseWakeCode("0A0B0C0"));
  EXPECT_FALSE(ParseWakeAnswer("A5A5010203"));
  EXPECT_EQ(HexDigits(std::array<uint8_t, 2>{0xA5, 0x0F}), "A50F");
}
