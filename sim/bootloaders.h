#pragma once
// The virtual bootloaders of bms-sim (--bootloader bb-sum|bb-crc|eb|aa55)
// and their command-line options.  Each one checks every frame it receives
// (checks and CRCs, block numbers, lengths, offsets, the order of steps),
// answers as its protocol says, and writes the image it assembled to
// --image-out when the download ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/virtual_bms.h"
#include "upgrade/aa55_settings.h"

struct BootloaderConfig {
  std::string kind;                                          // empty = none
  std::vector<std::pair<std::string, std::string>> options;  // raw options, read by the maker
};

// Takes args[i] (and its value, advancing i) when it is a bootloader option.
// Returns false when args[i] is not one; `error` is set for a bad value.
bool TakeBootloaderOption(const std::vector<std::string>& args, size_t& i, BootloaderConfig& config,
                          std::string& error);
// nullptr when config.kind is empty; `error` names a bad configuration.
std::unique_ptr<SimBootloader> MakeSimBootloader(const BootloaderConfig& config, std::string& error);
// Lines for bms-sim --help.
const char* BootloaderOptionsHelp();

// What a virtual bootloader is told, and the faults it injects.
struct SimBootOptions {
  std::string imageOut;                    // where the assembled image goes; empty = nowhere
  bool noHandshake = false;                // never answer the handshake or wake-up
  std::optional<uint32_t> refuseOnce;      // refuse this block (EB: chunk) the first time
  std::optional<uint32_t> refuseAlways;    // refuse this block (EB: chunk) every time
  std::optional<uint32_t> earlyEndPacket;  // AA55: answer 0x55 to this packet number
  bool avrHeader = false;                  // BB-SUM: 8-bit block numbers (AVR)
  Aa55Settings aa55;                       // AA55 wake-up code and answer
  // Where the bootloader reports what it received wrong; stderr when empty.
  std::function<void(const std::string&)> log;
};

std::unique_ptr<SimBootloader> MakeBbSumBootloader(const SimBootOptions& options);
std::unique_ptr<SimBootloader> MakeBbCrcBootloader(const SimBootOptions& options);
std::unique_ptr<SimBootloader> MakeEbBootloader(const SimBootOptions& options);
std::unique_ptr<SimBootloader> MakeAa55Bootloader(const SimBootOptions& options);

// Shared by the bootloaders.
namespace simboot {

// Bytes received and not yet taken as a frame.
class InputBuffer {
 public:
  void Append(std::span<const uint8_t> data);
  size_t size() const { return bytes_.size(); }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  std::span<const uint8_t> First(size_t n) const { return std::span(bytes_).first(n); }
  void Drop(size_t n);
  void Clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Refusal faults, counted per block.
class FaultPlan {
 public:
  explicit FaultPlan(const SimBootOptions& options) : options_(options) {}
  bool Refuse(uint32_t block);

 private:
  const SimBootOptions& options_;
  bool refusedOnce_ = false;
};

void Log(const SimBootOptions& options, const std::string& message);
// Writes the image to options.imageOut (through a temporary file, so a
// reader never sees half an image) and logs the outcome.
void WriteImage(const SimBootOptions& options, std::span<const uint8_t> image);
SimReply Reply(std::vector<uint8_t> bytes);

}  // namespace simboot
