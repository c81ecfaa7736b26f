#include "base/serial_settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "link/port_name.h"
#include "platform/app_paths.h"
#include "platform/ini_file.h"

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
#ifndef _WIN32
  // A file written by hand may name the device path alone, without
  // CommPortNum; the path is the choice, and the index only says that one
  // was made.  An explicit CommPortNum of -1 still means no port.
  if (!s.portPath.empty() && ini.GetString(kSection, "CommPortNum", "").empty()) s.portIndex = 0;
#endif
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
#ifndef _WIN32
  ini.Set(kSection, "CommPortPath", s.portIndex < 0 ? "" : s.portPath);
#endif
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

namespace {
const char kFileName[] = "Comfig.ini";

#ifndef _WIN32
// The folders a package installs programs into: never written, even by root.
bool IsSystemProgramDir(const std::string& dir) {
  for (const char* prefix : {"/usr/", "/bin/", "/sbin/"})
    if (dir.rfind(prefix, 0) == 0) return true;
  return false;
}

// True when `path` exists and can be written; opening for appending
// changes nothing in it.
bool IsExistingFileWritable(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) return false;
  std::ofstream probe(path, std::ios::app);
  return probe.good();
}
#endif
}  // namespace

std::string DefaultSettingsPath() {
  const std::string dir = ExecutableDir();
#ifdef _WIN32
  // Beside the program whenever that folder is writable, as it always was.
  if (!dir.empty() && IsDirWritable(dir)) return dir + kFileName;
#else
  // A portable copy keeps the Comfig.ini that has been put beside it; an
  // installed program keeps it in the user's configuration folder.
  if (!dir.empty() && !IsSystemProgramDir(dir) && IsExistingFileWritable(dir + kFileName)) return dir + kFileName;
#endif
  return UserConfigDir() + kFileName;
}

bool HasPort(const SerialSettings& s) { return s.portIndex >= 0; }

std::string PortDevice(const SerialSettings& s) {
#ifdef _WIN32
  return ComPortDevice(s.portIndex + 1);
#else
  // A settings file from a Windows installation names a COM number only.
  return s.portPath.empty() ? "/dev/ttyS" + std::to_string(s.portIndex) : s.portPath;
#endif
}

std::string PortDisplayName(const SerialSettings& s) {
#ifdef _WIN32
  return "COM" + std::to_string(s.portIndex + 1);
#else
  return PortDevice(s);
#endif
}

bool UsePortForThisRun(SerialSettings& s, const std::string& port) {
  const std::optional<int> number = ComPortNumber(port);
#ifdef _WIN32
  if (!number) return false;
  s.portIndex = *number - 1;
  s.portPath.clear();
#else
  if (number) {
    // COMn names the n-th serial device, as in a settings file from Windows.
    s.portIndex = *number - 1;
    s.portPath = "/dev/ttyS" + std::to_string(*number - 1);
  } else {
    s.portPath = port;
    if (!HasPort(s)) s.portIndex = 0;
  }
#endif
  return true;
}

char ParityLetter(int parityIndex) {
  switch (parityIndex) {
    case 0: return 'N';
    case 1: return 'O';
    case 2: return 'E';
    default: return 0;
  }
}
