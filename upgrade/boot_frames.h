#pragma once
// The frames of the bootloader protocols.
//   BB frame:     BB cmd len data.. check_hi check_lo CC
//                 BB-SUM check: 16-bit complement of cmd + len + data
//                 BB-CRC check: CRC-16/MODBUS over cmd, len, data
//   EB frame:     EB 01 00 L cmd data.. sum F5   (L = n + 3; sum = low 8 bits
//                 of cmd + L + data)
//   AA55 packet:  AA 55 num_hi num_lo count data[128] crc_lo crc_hi
#include <cstdint>
#include <span>
#include <vector>

constexpr uint8_t kBbStart = 0xBB;
constexpr uint8_t kBbEnd = 0xCC;
constexpr uint8_t kBbHandshake = 0x3A;  // also the BB-SUM status query
constexpr uint8_t kBbBlock = 0x30;      // BB-SUM block header; BB-CRC whole block
constexpr uint8_t kBbQuarter1 = 0x31;   // BB-SUM quarters 0x31..0x34
constexpr uint8_t kBbFinish = 0x3B;
constexpr size_t kBbMaxData = 130;

constexpr uint8_t kEbStart = 0xEB;
constexpr uint8_t kEbEnd = 0xF5;
constexpr size_t kEbMaxData = 68;

constexpr size_t kAa55PacketSize = 135;

// CRC-16/MODBUS: initial 0xFFFF, reflected polynomial 0xA001, no final XOR.
// An empty string gives 0xFFFF.
uint16_t Crc16Modbus(std::span<const uint8_t> bytes);

// Data beyond kBbMaxData (kEbMaxData) is not sent.
std::vector<uint8_t> BuildBbSumFrame(uint8_t command, std::span<const uint8_t> data);
std::vector<uint8_t> BuildBbCrcFrame(uint8_t command, std::span<const uint8_t> data);
std::vector<uint8_t> BuildEbFrame(uint8_t command, std::span<const uint8_t> data);
// Packet `number` (block index + 1) carrying the 128 bytes of `block`.
std::vector<uint8_t> BuildAa55Packet(uint16_t number, uint8_t count, std::span<const uint8_t, 128> block);

// The low 8 bits of the EB sum over cmd, L and data.
uint8_t EbSum(uint8_t command, uint8_t length, std::span<const uint8_t> data);
// 16-bit complement of the byte sum.
uint16_t ComplementSum(std::span<const uint8_t> bytes);
