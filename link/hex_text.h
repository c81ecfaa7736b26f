#pragma once
// Bytes as upper-case hex digits, for traces, logs and settings.
#include <cstdint>
#include <span>
#include <string>

// "55AA5AA5", or with a separator "55 AA 5A A5".
std::string HexDigits(std::span<const uint8_t> bytes, const char* separator = "");
