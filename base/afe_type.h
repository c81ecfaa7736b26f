#pragma once
// The AFE family of the pack on the line, chosen on the main window (or on
// the command line): it decides how some parameter registers are scaled.
#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> AfeType;
constexpr uint8_t kAfeTypeCount = 6;  // AFE families 0..5
