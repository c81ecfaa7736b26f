#pragma once
// The virtual BMS: a byte-stream model of a pack's BMS that answers the
// register protocol.  bms-sim serves it on a pseudo-terminal; tests drive
// it through a scripted link with a virtual clock.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/sim_scenario.h"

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

// One request frame the model received, with what it did about it.
struct SimRequest {
  uint64_t atMs = 0;
  uint8_t command = 0;  // kCmdRead or kCmdWrite
  uint8_t reg = 0;
  std::vector<uint8_t> data;
  // "ok", "refused", "silent", "unknown" (no such register), optionally
  // followed by ",badsum" and ",delay=N".
  std::string outcome;

  bool IsRead() const;
  bool IsWrite() const;
};

// One log line: "<ms> read|write 0x<RR> <data hex or -> <outcome>".
std::string FormatRequest(const SimRequest& request);

class VirtualBms {
 public:
  explicit VirtualBms(SimOptions options = {});
  ~VirtualBms();
  VirtualBms(const VirtualBms&) = delete;
  VirtualBms& operator=(const VirtualBms&) = delete;

  // Takes bytes received from the line at (virtual or real) time `nowMs`
  // and returns what to send back.
  std::vector<SimReply> OnBytes(std::span<const uint8_t> data, uint64_t nowMs);
  void AttachBootloader(std::unique_ptr<SimBootloader> bootloader);

  // The options in force; tests may change them between requests.
  SimOptions& options() { return options_; }
  const SimOptions& options() const { return options_; }

  // Every request frame received so far (unless options().keepRequests is
  // off), oldest first.
  const std::vector<SimRequest>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }
  // Called for every request as it is handled (bms-sim writes its log file).
  void SetRequestSink(std::function<void(const SimRequest&)> sink) { sink_ = std::move(sink); }

  // The register state as the pack runs with it (what factory mode has
  // committed), and the state a factory-mode session is editing.
  const SimRegisters& Registers() const { return active_; }
  const SimRegisters& StagedRegisters() const { return inFactoryMode_ ? staged_ : active_; }
  bool InFactoryMode() const { return inFactoryMode_; }
  // The last exit code received on register 0x01 (-1 before any).
  int LastExitCode() const { return lastExitCode_; }
  // Internal resistances of cells 1..30, 0.1 milliohm (register 0xF6).
  const std::array<int16_t, kSimResistanceCells>& Resistances() const { return resistances_; }

  // The live values the pack reports at `nowMs`.
  LiveValues Live(uint64_t nowMs) const;

 private:
  struct Frame;
  enum class Verdict;
  void Parse(uint64_t nowMs, std::vector<SimReply>& out);
  void Offer(std::span<const uint8_t> bytes, uint64_t nowMs, std::vector<SimReply>& out);
  void HandleFrame(const Frame& frame, uint64_t nowMs, std::vector<SimReply>& out);
  Verdict Execute(const Frame& frame, uint64_t nowMs, std::vector<uint8_t>& data);
  Verdict ReadRegister(uint8_t reg, uint64_t nowMs, std::vector<uint8_t>& data);
  Verdict WriteRegister(uint8_t reg, std::span<const uint8_t> data, uint64_t nowMs);
  Verdict WriteFactory(uint8_t reg, std::span<const uint8_t> data, uint64_t nowMs);
  const SimRegisters& Visible() const { return inFactoryMode_ ? staged_ : active_; }
  void Record(SimRequest request);

  SimOptions options_;
  SimRegisters active_;
  SimRegisters staged_;
  std::array<int16_t, kSimResistanceCells> resistances_{};
  bool inFactoryMode_ = false;
  int lastExitCode_ = -1;
  std::vector<uint8_t> pending_;  // received bytes not yet parsed
  uint64_t lastByteMs_ = 0;
  std::unique_ptr<SimBootloader> bootloader_;
  std::vector<SimRequest> requests_;
  std::function<void(const SimRequest&)> sink_;
};
