#include "link/port_name.h"

#include <cctype>

namespace {
constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr int kHighestComPort = 256;
}  // namespace

std::optional<int> ComPortNumber(std::string_view text) {
  if (text.substr(0, kDevicePrefix.size()) == kDevicePrefix) text.remove_prefix(kDevicePrefix.size());
  if (text.size() < 4 || text.size() > 6) return std::nullopt;
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i]) return std::nullopt;
  int number = 0;
  for (char c : text.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > kHighestComPort) return std::nullopt;
  return number;
}

std::string ComPortDevice(int number) { return std::string(kDevicePrefix) + "COM" + std::to_string(number); }

std::string PortNameForDevice(const std::string& device) {
  if (device.rfind(kDevicePrefix, 0) == 0 && ComPortNumber(device)) return device.substr(kDevicePrefix.size());
  return device;
}
