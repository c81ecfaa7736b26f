#include "base/serial_settings.h"

#include <cstdio>

#include "link/port_name.h"
#include "platform/app_paths.h"
#include "platform/ini_file.h"
#include "platform/serial_port.h"

namespace {
const char kSection[] = "SerilSet";

std::string Decimal(long value) { return std::to_string(value); }
}  // namespace

SerialSettings SerialSettingsFromIni(const IniDocument& ini) {
  SerialSettings s;
  s.portIndex = static_cast<int>(ini.GetInt(kSection, "CommPortNum", -1));
  s.baudRate = static_cast<int>(ini.GetInt(kSection, "BaudRate", 9600));
  s.parityIndex = static_cast<int>(ini.GetInt(kSection, "ParityBit", 0));
  s.dataBits = static_cast<int>(ini.GetInt(kSection, "DataBit", 8));
  s.stopBits = static_cast<int>(ini.GetInt(kSection, "StopBit", 0));
  s.portPath = ini.GetString(kSection, "CommPortPath", "");
  // A file written by hand may name the device path alone, without
  // CommPortNum; the path is the choice, and the index only says that one
  // was made.  An explicit CommPortNum of -1 still means no port.
  if (PortsAreDevicePaths() && !s.portPath.empty() && ini.GetString(kSection, "CommPortNum", "").empty())
    s.portIndex = 0;
  s.rtc = 0;
  return s;
}

void StoreSerialSettings(IniDocument& ini, const SerialSettings& s) {
  ini.Set("Communication", "CommPort", "");
  ini.Set(kSection, "CommPortNum", Decimal(s.portIndex));
  ini.Set(kSection, "BaudRate", Decimal(s.baudRate));
  ini.Set(kSection, "ParityBit", Decimal(s.parityIndex));
  ini.Set(kSection, "DataBit", Decimal(s.dataBits));
  ini.Set(kSection, "StopBit", Decimal(s.stopBits));
  if (PortsAreDevicePaths()) ini.Set(kSection, "CommPortPath", s.portIndex < 0 ? "" : s.portPath);
}

SerialSettings LoadSerialSettings(const std::string& iniPath) {
  IniDocument ini;
  ReadIniFile(iniPath, ini);
  return SerialSettingsFromIni(ini);
}

bool SaveSerialSettings(const std::string& iniPath, const SerialSettings& s) {
  IniDocument ini;
  if (ReadIniFile(iniPath, ini) == IniRead::kRefused) return false;
  StoreSerialSettings(ini, s);
  return WriteIniFile(iniPath, ini);
}

std::string DefaultSettingsPath() {
  const char kFileName[] = "Comfig.ini";
  const std::string beside = FileBesideProgram(kFileName);
  return beside.empty() ? UserConfigDir() + kFileName : beside;
}

bool HasPort(const SerialSettings& s) { return s.portIndex >= 0; }

std::string PortDevice(const SerialSettings& s) {
  if (!PortsAreDevicePaths()) return ComPortDevice(s.portIndex + 1);
  // A settings file from a Windows installation names a COM number only.
  return s.portPath.empty() ? "/dev/ttyS" + std::to_string(s.portIndex) : s.portPath;
}

std::string PortDisplayName(const SerialSettings& s) {
  return PortsAreDevicePaths() ? PortDevice(s) : "COM" + std::to_string(s.portIndex + 1);
}

bool UsePortForThisRun(SerialSettings& s, const std::string& port) {
  const std::optional<int> number = ComPortNumber(port);
  if (!PortsAreDevicePaths()) {
    if (!number) return false;
    s.portIndex = *number - 1;
    s.portPath.clear();
  } else if (number) {
    // COMn names the n-th serial device, as in a settings file from Windows.
    s.portIndex = *number - 1;
    s.portPath = "/dev/ttyS" + std::to_string(*number - 1);
  } else {
    s.portPath = port;
    if (!HasPort(s)) s.portIndex = 0;
  }
  return true;
}

void ChooseListedPort(SerialSettings& s, const std::string& device) {
  if (!PortsAreDevicePaths()) {
    s.portIndex = ComPortNumber(device).value_or(0) - 1;
    s.portPath.clear();
    return;
  }
  // The path keeps a port index for the settings file: its trailing number
  // ("/dev/ttyUSB1" gives 1, at most six digits of it), or 0.
  size_t start = device.size();
  while (start > 0 && device[start - 1] >= '0' && device[start - 1] <= '9') --start;
  int number = 0;
  for (char c : device.substr(start, 6)) number = number * 10 + (c - '0');
  s.portPath = device;
  s.portIndex = number;
}

char ParityLetter(int parityIndex) {
  switch (parityIndex) {
    case 0: return 'N';
    case 1: return 'O';
    case 2: return 'E';
    default: return 0;
  }
}
