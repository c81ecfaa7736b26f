#pragma once
// The serial settings kept in Comfig.ini, section "SerilSet".
#include <string>

#include "platform/ini_file.h"

struct SerialSettings {
  int portIndex = -1;    // COM number minus 1; -1 = no port chosen
  std::string portPath;  // POSIX device path ("CommPortPath"); empty = none
  int baudRate = 9600;
  int parityIndex = 0;  // 0 none, 1 odd, 2 even
  int dataBits = 8;
  int stopBits = 0;  // stop-bit code handed to the port
  int rtc = 0;       // read the BMS clock; never stored
};

// The settings an INI text holds; a missing key gives its default.
SerialSettings SerialSettingsFromIni(const IniDocument& ini);
// Sets "Communication"/"CommPort" (empty) then the "SerilSet" keys.
void StoreSerialSettings(IniDocument& ini, const SerialSettings& settings);
// Reads the settings file; a missing file or key gives its default.
SerialSettings LoadSerialSettings(const std::string& iniPath);
// Stores the settings into the file, keeping everything else in it.
bool SaveSerialSettings(const std::string& iniPath, const SerialSettings& settings);

// Where Comfig.ini lives.  Windows: beside the executable when that folder
// is writable.  Elsewhere: beside the executable only when a writable one is
// already there (a portable copy) and the folder is not a system program
// folder such as /usr/bin; otherwise in the user's configuration folder
// ($XDG_CONFIG_HOME/vesk-bms-tools/).
std::string DefaultSettingsPath();

// True when a port has been chosen.
bool HasPort(const SerialSettings& settings);
// The device to open: the stored path on POSIX, "\\.\COM%d" on Windows.
std::string PortDevice(const SerialSettings& settings);
// Human-readable port name for messages ("COM3" or the device path).
std::string PortDisplayName(const SerialSettings& settings);
// Puts a --port text into the settings of this run, for every program.
// "COMn" (any case, or "\\.\COMn") names COM port n, on POSIX the n-th
// serial device /dev/ttyS<n-1>; other text is a device path on POSIX and
// refused on Windows, where only COM ports exist.  False when refused.
bool UsePortForThisRun(SerialSettings& settings, const std::string& port);
// Puts a device the port list offers (or a typed device path) into the
// settings: its COM number on Windows, the path and its trailing number
// elsewhere.  A Windows device that names no COM port leaves no port chosen.
void ChooseListedPort(SerialSettings& settings, const std::string& device);
// 'N', 'O', 'E' for the parity index 0, 1, 2; 0 for any other index.
char ParityLetter(int parityIndex);
