#pragma once
// Names of serial ports as people type them and as the operating system
// opens them.  Every program maps "COMn" through these functions.
#include <optional>
#include <string>
#include <string_view>

// The COM number (1 to 256) of "COMn", "comn" (any case) or "\\.\COMn";
// nothing for any other text, "COM0" and numbers with signs or spaces.
std::optional<int> ComPortNumber(std::string_view text);
// The Windows device of COM port n: "\\.\COMn" (COM10 and above open only
// with the prefix).
std::string ComPortDevice(int number);
// The name a person types for a device: "COM3" for "\\.\COM3", the device
// path itself elsewhere.
std::string PortNameForDevice(const std::string& device);
