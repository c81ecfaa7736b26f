// "COMn" as every program takes it, and the device names that come of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/serial_settings.h"
#include "link/port_name.h"

TEST(ComPortNumber, TakesComNamesInAnyCaseAndTheDeviceForm) {
  // clang-format off
  const struct {
    const char* text;
    std::optional<int> number;
  } cases[] = {
      {"COM1", 1},          {"com12", 12},       {"CoM256", 256},   {"\\\\.\\COM3", 3},
      {"\\\\.\\com7", 7},   {"COM0", std::nullopt}, {"COM257", std::nullopt}, {"COM", std::nullopt},
      {"COM+1", std::nullopt}, {"COM 3", std::nullopt}, {"COM3x", std::nullopt},
      {"xCOM3", std::nullopt}, {"/dev/ttyS0", std::nullopt}, {"", std::nullopt},
      {"COM0003", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ComPortNumber(c.text), c.number) << c.text;
}

TEST(ComPortNumber, DeviceAndTypedNameRoundTrip) {
  EXPECT_EQ(ComPortDevice(12), "\\\\.\\COM12");
  EXPECT_EQ(PortNameForDevice(ComPortDevice(12)), "COM12");
  EXPECT_EQ(PortNameForDevice("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

TEST(UsePortForThisRun, MapsComNamesOnEveryPlatform) {
  for (const char* text : {"COM5", "com5", "\\\\.\\COM5"}) {
    SerialSettings s;
    ASSERT_TRUE(UsePortForThisRun(s, text)) << text;
    EXPECT_EQ(s.portIndex, 4) << text;
#ifdef _WIN32
    EXPECT_EQ(PortDevice(s), ComPortDevice(5)) << text;
    EXPECT_EQ(PortDisplayName(s), "COM5") << text;
#else
    EXPECT_EQ(PortDevice(s), "/dev/ttyS4") << text;
#endif
  }
}

TEST(UsePortForThisRun, OtherTextIsADevicePathOnPosixAndRefusedOnWindows) {
  SerialSettings s;
  s.portIndex = 2;
#ifdef _WIN32
  for (const char* text : {"foo", "/dev/ttyS0", "COM0", "COM", "1"}) {
    EXPECT_FALSE(UsePortForThisRun(s, text)) << text;
    EXPECT_EQ(s.portIndex, 2) << "a refused name leaves the stored port: " << text;
  }
#else
  ASSERT_TRUE(UsePortForThisRun(s, "/dev/ttyUSB1"));
  EXPECT_EQ(PortDevice(s), "/dev/ttyUSB1");
  EXPECT_EQ(s.portIndex, 2) << "the stored index is kept";
  SerialSettings none;
  ASSERT_TRUE(UsePortForThisRun(none, "/tmp/bms-link"));
  EXPECT_TRUE(HasPort(none));
#endif
}
