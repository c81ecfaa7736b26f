#pragma once
// The BMS request/response frame:
//   request  DD cmd reg n data.. chk_hi chk_lo 77   (cmd A5 read, 5A write)
//   reply    DD reg status n data.. chk_hi chk_lo 77
// The checksum is the 16-bit two's complement of the byte sum from offset 2
// up to the last data byte (register, n, data in a request; status, n, data
// in a reply).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr uint8_t kFrameStart = 0xDD;
constexpr uint8_t kFrameEnd = 0x77;
constexpr uint8_t kCmdRead = 0xA5;
constexpr uint8_t kCmdWrite = 0x5A;
constexpr uint8_t kStatusRefused = 0x80;  // status bit 7: request refused
constexpr size_t kMaxRequestData = 127;
constexpr size_t kMaxReplyData = 100;

// (0x10000 - sum of the bytes) mod 0x10000.
uint16_t FrameChecksum(std::span<const uint8_t> bytes);

// A whole request frame; data beyond 127 bytes is not sent.
std::vector<uint8_t> BuildRequest(uint8_t command, uint8_t reg, std::span<const uint8_t> data);

// A whole reply frame (what a BMS sends back).
std::vector<uint8_t> BuildReply(uint8_t reg, uint8_t status, std::span<const uint8_t> data);
