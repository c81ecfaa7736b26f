#include "upgrade/boot_frames.h"

#include <algorithm>

namespace {

std::vector<uint8_t> BbFrame(uint8_t command, std::span<const uint8_t> data, bool crc) {
  data = data.first(std::min(data.size(), kBbMaxData));
  std::vector<uint8_t> frame;
  frame.reserve(data.size() + 6);
  frame.push_back(kBbStart);
  frame.push_back(command);
  frame.push_back(static_cast<uint8_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  const auto covered = std::span<const uint8_t>(frame).subspan(1);  // cmd, len, data
  const uint16_t check = crc ? Crc16Modbus(covered) : ComplementSum(covered);
  frame.push_back(static_cast<uint8_t>(check >> 8));
  frame.push_back(static_cast<uint8_t>(check & 0xFF));
  frame.push_back(kBbEnd);
  return frame;
}

}  // namespace

uint16_t Crc16Modbus(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

uint16_t ComplementSum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(0x10000 - (sum & 0xFFFF));
}

uint8_t EbSum(uint8_t command, uint8_t length, std::span<const uint8_t> data) {
  unsigned sum = command + length;
  for (uint8_t b : data) sum += b;
  return static_cast<uint8_t>(sum);
}

std::vector<uint8_t> BuildBbSumFrame(uint8_t command, std::span<const uint8_t> data) {
  return BbFrame(command, data, false);
}

std::vector<uint8_t> BuildBbCrcFrame(uint8_t command, std::span<const uint8_t> data) {
  return BbFrame(command, data, true);
}

std::vector<uint8_t> BuildEbFrame(uint8_t command, std::span<const uint8_t> data) {
  data = data.first(std::min(data.size(), kEbMaxData));
  const auto length = static_cast<uint8_t>(data.size() + 3);
  std::vector<uint8_t> frame{kEbStart, 0x01, 0x00, length, command};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(EbSum(command, length, data));
  frame.push_back(kEbEnd);
  return frame;
}

std::vector<uint8_t> BuildAa55Packet(uint16_t number, uint8_t count, std::span<const uint8_t, 128> block) {
  std::vector<uint8_t> packet(kAa55PacketSize);
  packet[0] = 0xAA;
  packet[1] = 0x55;
  packet[2] = static_cast<uint8_t>(number >> 8);
  packet[3] = static_cast<uint8_t>(number & 0xFF);
  packet[4] = count;
  std::copy(block.begin(), block.end(), packet.begin() + 5);
  const uint16_t crc = Crc16Modbus(std::span(packet).first(kAa55PacketSize - 2));
  packet[kAa55PacketSize - 2] = static_cast<uint8_t>(crc & 0xFF);
  packet[kAa55PacketSize - 1] = static_cast<uint8_t>(crc >> 8);
  return packet;
}
