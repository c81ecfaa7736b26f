#include "tests/support/hex_file.h"

#include <cstdio>

bool WriteTestHex(const std::filesystem::path& path, uint32_t start, size_t length,
                  const std::function<uint8_t(size_t)>& byteAt, const std::string& firstLine) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return false;
  if (!firstLine.empty()) std::fprintf(f, "%s\r\n", firstLine.c_str());
  uint32_t lastUpper = 0;
  for (size_t offset = 0; offset < length; offset += 16) {
    const uint32_t address = start + static_cast<uint32_t>(offset);
    if ((address >> 16) != lastUpper) {
      lastUpper = address >> 16;
      std::fprintf(f, ":02000004%04X%02X\r\n", lastUpper, (0x100 - ((6 + (lastUpper >> 8) + lastUpper) & 0xFF)) & 0xFF);
    }
    unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::fprintf(f, ":10%04X00", address & 0xFFFF);
    for (size_t k = 0; k < 16; ++k) {
      const unsigned b = byteAt(offset + k);
      sum += b;
      std::fprintf(f, "%02X", b);
    }
    std::fprintf(f, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  }
  std::fputs(":00000001FF\r\n", f);
  return std::fclose(f) == 0;
}
