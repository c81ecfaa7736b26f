#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/serial_settings.h"
#include "link/clock.h"
#include "platform/app_paths.h"
#include "platform/file_path.h"
#include "platform/gbk.h"
#include "platform/ini_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_link.h"

namespace fs = std::filesystem;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("bms-settings");
    fs::create_directories(dir_);
    path_ = (dir_ / "Comfig.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string path_;
};

}  // namespace

TEST_F(SettingsFile, MissingFileGivesDefaults) {
  SerialSettings s = LoadSerialSettings(path_);
  EXPECT_EQ(s.portIndex, -1);
  EXPECT_EQ(s.baudRate, 9600);
  EXPECT_EQ(s.parityIndex, 0);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.stopBits, 0);
  EXPECT_EQ(s.rtc, 0);
  EXPECT_FALSE(HasPort(s));
}

TEST_F(SettingsFile, SaveWritesEveryKeyAndRoundTrips) {
  SerialSettings s;
  s.portIndex = 2;
  s.portPath = "/dev/ttyUSB2";
  s.baudRate = 19200;
  s.parityIndex = 2;
  s.dataBits = 7;
  s.stopBits = 1;
  s.rtc = 1;
  ASSERT_TRUE(SaveSerialSettings(path_, s));
  EXPECT_EQ(GetProfileString(path_, "Communication", "CommPort", "missing"), "");
  EXPECT_EQ(GetProfileString(path_, "SerilSet", "CommPortNum", ""), "2");
  SerialSettings back = LoadSerialSettings(path_);
  EXPECT_EQ(back.portIndex, 2);
#ifdef _WIN32
  EXPECT_EQ(back.portPath, "") << "Windows settings name a COM number only";
#else
  EXPECT_EQ(back.portPath, "/dev/ttyUSB2");
#endif
  EXPECT_EQ(back.baudRate, 19200);
  EXPECT_EQ(back.parityIndex, 2);
  EXPECT_EQ(back.dataBits, 7);
  EXPECT_EQ(back.stopBits, 1);
  EXPECT_EQ(back.rtc, 0) << "the RTC option is never stored";
}

TEST_F(SettingsFile, HandEditedFileIsReadLikeAPrivateProfile) {
  WriteFile(
      "; written by hand\r\n"
      "[other]\r\nBaudRate=1200\r\n\r\n"
      "[serilset]\r\n"
      "  commportnum = 2  \r\n"
      "BaudRate=38400 baud\r\n"
      "ParityBit=odd\r\n"
      "[Communication]\r\nCommPort=\r\n");
  SerialSettings s = LoadSerialSettings(path_);
  EXPECT_EQ(s.portIndex, 2) << "section and key names ignore case and blanks";
  EXPECT_EQ(s.baudRate, 38400) << "the leading number counts";
  EXPECT_EQ(s.parityIndex, 0) << "text without a number reads as 0";
  EXPECT_EQ(s.dataBits, 8) << "a missing key gives its default";

  // A write changes one key in place and keeps the rest of the file.
  ASSERT_TRUE(WriteProfileString(path_, "SerilSet", "BaudRate", "115200"));
  std::string text = ReadFile();
  EXPECT_NE(text.find("; written by hand\r\n"), std::string::npos);
  EXPECT_NE(text.find("[other]\r\nBaudRate=1200\r\n"), std::string::npos);
  EXPECT_NE(text.find("BaudRate=115200\r\n"), std::string::npos);
  EXPECT_EQ(LoadSerialSettings(path_).baudRate, 115200);
  EXPECT_EQ(GetProfileInt(path_, "other", "BaudRate", 0), 1200);
}

#ifndef _WIN32
// A pipe (which would block a read), a device or a file far larger than any
// settings file in the settings file's place reads as no file and is never
// written over.
TEST_F(SettingsFile, WhatIsNoSettingsFileIsNeitherReadNorReplaced) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(LoadSerialSettings(path_).baudRate, 9600);
  EXPECT_FALSE(SaveSerialSettings(path_, SerialSettings{}));
  EXPECT_FALSE(WriteProfileString(path_, "SerilSet", "BaudRate", "1200"));
  EXPECT_EQ(fs::status(path_).type(), fs::file_type::fifo);
  EXPECT_EQ(GetProfileString("/dev/zero", "SerilSet", "BaudRate", "none"), "none");

  fs::remove(path_);
  const std::string huge = "[SerilSet]\nBaudRate=1200\n" + std::string(2 << 20, ';');
  WriteFile(huge);
  EXPECT_EQ(LoadSerialSettings(path_).baudRate, 9600);
  EXPECT_FALSE(SaveSerialSettings(path_, SerialSettings{}));
  EXPECT_EQ(ReadFile(), huge);
}
#endif

// One hand-edited line of section SerilSet, and what it loads as.
struct SettingsLine {
  const char* line;
  int SerialSettings::*field;
  int expected;
};

TEST_F(SettingsFile, EachHandEditedValueLoadsLikeThePrivateProfileReader) {
  // clang-format off
  const SettingsLine table[] = {
      {"CommPortNum=", &SerialSettings::portIndex, -1},  // empty: the default, so no port
      {"BaudRate=", &SerialSettings::baudRate, 9600},
      {"BaudRate=   ", &SerialSettings::baudRate, 9600},
      {"ParityBit=2 (even)", &SerialSettings::parityIndex, 2},
      {"DataBit=eight", &SerialSettings::dataBits, 0},  // no number: 0, not the default
  };
  // clang-format on
  for (const SettingsLine& row : table) {
    WriteFile(std::string("[SerilSet]\n") + row.line + "\n");
    EXPECT_EQ(LoadSerialSettings(path_).*row.field, row.expected) << row.line;
  }
}

#ifndef _WIN32
// The settings file of an installed program goes to the user's folder; a
// writable Comfig.ini already beside the program keeps a portable copy there.
TEST_F(SettingsFile, DefaultLocationIsBesideTheProgramOnlyForAPortableCopy) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  const std::string beside = ExecutableDir() + "Comfig.ini";
  ASSERT_FALSE(fs::exists(beside)) << "a leftover " << beside;
  const std::string user = (dir_ / "config" / "vesk-bms-tools" / "Comfig.ini").string();

  EXPECT_EQ(DefaultSettingsPath(), user);
  EXPECT_TRUE(fs::is_directory(dir_ / "config" / "vesk-bms-tools"));
  std::ofstream(beside) << "[SerilSet]\n";
  EXPECT_EQ(DefaultSettingsPath(), beside);
  if (geteuid() != 0) {  // root may write a read-only file
    fs::permissions(beside, fs::perms::owner_read);
    EXPECT_EQ(DefaultSettingsPath(), user) << "a read-only copy is not used";
  }
  fs::remove(beside);

  if (oldXdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}
#endif

TEST(ParityLetter, MapsTheStoredIndex) {
  EXPECT_EQ(ParityLetter(0), 'N');
  EXPECT_EQ(ParityLetter(1), 'O');
  EXPECT_EQ(ParityLetter(2), 'E');
  EXPECT_EQ(ParityLetter(3), 0);
}

TEST(Gbk, RoundTripsChineseText) {
  const std::string text = "记录数据 电流(current)";
  std::string gbk = Utf8ToGbk(text);
  EXPECT_EQ(static_cast<unsigned char>(gbk[0]), 0xBC);  // 记 = BC C7
  EXPECT_EQ(static_cast<unsigned char>(gbk[1]), 0xC7);
  EXPECT_EQ(GbkToUtf8(gbk), text);
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"
                      "b"),
            "a?b")
      << "a character GBK lacks becomes one '?'";
}

TEST(Pause, WaitsMoreThanTheGivenTime) {
  VirtualClock clock;
  uint64_t start = clock.TickMs();
  Pause(clock, 10);
  EXPECT_GT(clock.TickMs() - start, 10u);
  EXPECT_LE(clock.TickMs() - start, 12u);
}

TEST_F(SettingsFile, ChineseFileNameRoundTrips) {
  const std::string chinese = Utf8FromPath(dir_ / PathFromUtf8("通讯设置.ini"));
  SerialSettings s;
  s.portIndex = 4;
  s.baudRate = 19200;
  ASSERT_TRUE(SaveSerialSettings(chinese, s));
  ASSERT_TRUE(SaveSerialSettings(chinese, s)) << "replacing the file under its wide name";
  EXPECT_TRUE(fs::exists(PathFromUtf8(chinese)));
  EXPECT_FALSE(fs::exists(PathFromUtf8(chinese + ".tmp")));
  const SerialSettings back = LoadSerialSettings(chinese);
  EXPECT_EQ(back.portIndex, 4);
  EXPECT_EQ(back.baudRate, 19200);
}
