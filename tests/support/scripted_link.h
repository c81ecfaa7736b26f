#pragma once
// A serial line whose peer is a script, timed by a virtual clock.  Reads
// follow the port's time-out rules on the virtual clock, so a silent peer
// costs virtual seconds and no real time.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/byte_link.h"

class VirtualClock : public Clock {
 public:
  uint64_t TickMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  void Advance(uint64_t ms) { now_ += ms; }
  void Set(uint64_t ms) { now_ = ms; }

 private:
  uint64_t now_ = 1000;
};

// Bytes that reach the reader `delayMs` after the request was written.
struct Arrival {
  uint64_t delayMs = 0;
  std::vector<uint8_t> bytes;
};

class ScriptedLink : public SerialLine {
 public:
  using Responder = std::function<std::vector<Arrival>(const std::vector<uint8_t>& written)>;

  explicit ScriptedLink(Responder responder = {}) : responder_(std::move(responder)) {}
  void SetResponder(Responder responder) { responder_ = std::move(responder); }

  // What the code under test did, in order: "open DEV BAUD STOP", "parity X",
  // "reconfigure BAUD STOP", "write HEX", "discard", "close".
  const std::vector<std::string>& Events() const { return events_; }
  // Every written chunk with the virtual time of the write.
  struct Written {
    uint64_t atMs;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Written>& Writes() const { return writes_; }
  void ClearLog() {
    events_.clear();
    writes_.clear();
  }

  // Makes the peer send bytes that nobody asked for (a late reply).
  void Inject(std::vector<uint8_t> bytes, uint64_t delayMs = 0);
  size_t PendingInput() const { return pendingBytes_; }

  bool failOpen = false;
  bool failWrite = false;
  int baudRate() const { return baud_; }
  char parity() const { return parity_; }

  VirtualClock& clock() { return clock_; }

  bool Open(const std::string& device, int baudRate, int stopBitCode) override;
  void SetParity(char letter) override;
  bool Reconfigure(int baudRate, int stopBitCode) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  bool Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* buffer, size_t count) override;
  void DiscardInput() override;
  Clock& LinkClock() override { return clock_; }

 private:
  // One arrival's bytes, all due at the same time; the queue keeps them
  // whole, so a script of many long arrivals costs no byte-by-byte sorting.
  struct Pending {
    uint64_t atMs;
    std::vector<uint8_t> bytes;
    size_t taken = 0;
  };
  void Schedule(const std::vector<Arrival>& arrivals);
  uint8_t TakeByte();

  Responder responder_;
  VirtualClock clock_;
  std::deque<Pending> input_;  // in arrival order
  size_t pendingBytes_ = 0;
  std::vector<std::string> events_;
  std::vector<Written> writes_;
  bool open_ = false;
  int baud_ = 9600;
  char parity_ = 'N';
};

std::string HexBytes(std::span<const uint8_t> bytes);
std::vector<uint8_t> ParseHex(const std::string& text);
