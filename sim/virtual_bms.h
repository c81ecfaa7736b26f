#pragma once
// The virtual BMS: a byte-stream model of a pack's BMS that answers the
// register protocol.  bms-sim serves it on a pseudo-terminal; tests drive
// it through a scripted link with a virtual clock.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Bytes to send back, `delayMs` after the request that caused them.
struct SimReply {
  uint64_t delayMs = 0;
  std::vector<uint8_t> bytes;
};

// A bootloader behind the BMS application.  While it is not active, the
// application answers register frames; a WriteWord to register 0x02 offers
// it the line (Handover), and bytes that cannot start a register frame are
// offered to it as well (EB and AA55 wake on frames of their own).  Once
// Active(), every received byte goes to it.
class SimBootloader {
 public:
  virtual ~SimBootloader() = default;
  virtual bool Active() const = 0;
  // WriteWord(0x02, code) reached the application.
  virtual void Handover(uint16_t code) = 0;
  virtual std::vector<SimReply> OnBytes(std::span<const uint8_t> data, uint64_t nowMs) = 0;
};

class VirtualBms {
 public:
  VirtualBms();
  ~VirtualBms();
  // Takes bytes received from the line at (virtual or real) time `nowMs`
  // and returns what to send back.
  std::vector<SimReply> OnBytes(std::span<const uint8_t> data, uint64_t nowMs);
  void AttachBootloader(std::unique_ptr<SimBootloader> bootloader);
};
