#pragma once
// The virtual BMS: a byte-stream model of a pack's BMS that answers the
// register protocol.  bms-sim serves it on a pseudo-terminal; tests drive
// it through a scripted link with a virtual clock.
#include <cstdint>
#include <span>
#include <vector>

// Bytes to send back, `delayMs` after the request that caused them.
struct SimReply {
  uint64_t delayMs = 0;
  std::vector<uint8_t> bytes;
};

class VirtualBms {
 public:
  VirtualBms();
  // Takes bytes received from the line at virtual or real time `nowMs` and
  // returns what to send back.
  std::vector<SimReply> OnBytes(std::span<const uint8_t> data, uint64_t nowMs);
};
