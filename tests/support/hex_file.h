#pragma once
// Intel HEX files for the loader, download and benchmark tests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Writes `length` bytes from address `start`, 16 bytes a record, with an
// extended linear address record at each 64 KB boundary past the first and
// the end record; `byteAt(offset)` gives each byte.  `firstLine`, when not
// empty, comes before the records (the HC32-136 slave files carry one).
// False when the file cannot be written.
bool WriteTestHex(const std::filesystem::path& path, uint32_t start, size_t length,
                  const std::function<uint8_t(size_t)>& byteAt, const std::string& firstLine = "");
