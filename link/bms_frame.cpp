#include "link/bms_frame.h"

#include <algorithm>

uint16_t FrameChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(0x10000 - (sum & 0xFFFF));
}

namespace {
// Start byte, two header bytes, n, data, checksum over bytes 2.., end byte.
std::vector<uint8_t> BuildFrame(uint8_t first, uint8_t second, std::span<const uint8_t> data) {
  std::vector<uint8_t> frame;
  frame.reserve(data.size() + 7);
  frame.push_back(kFrameStart);
  frame.push_back(first);
  frame.push_back(second);
  frame.push_back(static_cast<uint8_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  uint16_t check = FrameChecksum(std::span<const uint8_t>(frame).subspan(2));
  frame.push_back(static_cast<uint8_t>(check >> 8));
  frame.push_back(static_cast<uint8_t>(check & 0xFF));
  frame.push_back(kFrameEnd);
  return frame;
}
}  // namespace

std::vector<uint8_t> BuildRequest(uint8_t command, uint8_t reg, std::span<const uint8_t> data) {
  return BuildFrame(command, reg, data.first(std::min(data.size(), kMaxRequestData)));
}

std::vector<uint8_t> BuildReply(uint8_t reg, uint8_t status, std::span<const uint8_t> data) {
  return BuildFrame(reg, status, data.first(std::min<size_t>(data.size(), 255)));
}
