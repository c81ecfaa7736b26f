#pragma once
// The AA55 bootloader's wake-up: the request is A5 A5 followed by a 4-byte
// wake-up code, and the bootloader answers with a fixed 6-byte reply.  Both
// belong to the target's bootloader, so they are settings, kept in the
// settings file:
//
//   [Aa55Boot]
//   WakeCode=55AA5AA5          ; 8 hexadecimal digits
//   WakeAnswer=A5A555AA5AA5    ; 12 hexadecimal digits
//
// The defaults below (the answer echoes the code after A5 A5) are those of
// the virtual bootloader in bms-sim; set the real bootloader's values for a
// real pack.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/hex_text.h"

struct Aa55Settings {
  std::array<uint8_t, 4> wakeCode{0x55, 0xAA, 0x5A, 0xA5};
  std::array<uint8_t, 6> wakeAnswer{0xA5, 0xA5, 0x55, 0xAA, 0x5A, 0xA5};
};

// A missing file, key or malformed value gives the default of that value.
Aa55Settings LoadAa55Settings(const std::string& iniPath);
bool SaveAa55Settings(const std::string& iniPath, const Aa55Settings& settings);

// Exactly N bytes as 2N hexadecimal digits (spaces between bytes allowed).
std::optional<std::array<uint8_t, 4>> ParseWakeCode(std::string_view text);
std::optional<std::array<uint8_t, 6>> ParseWakeAnswer(std::string_view text);
