#pragma once
// What the virtual BMS is like: its pack, its register set and the faults
// it injects.  Plain data, filled by bms-sim's command line or by a test.
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using RegisterSet = std::bitset<256>;

enum SimDirection : uint8_t { kSimRead = 1, kSimWrite = 2, kSimBoth = 3 };

// A fault on the requests to some registers.
struct SimFault {
  enum Kind : uint8_t {
    kSilent,       // the request is not heard: no answer, nothing done
    kRefuse,       // answered with status 0x80, nothing done
    kBadChecksum,  // done, but the reply's checksum is wrong
    kDelay,        // done, the reply leaves `delayMs` late
  };
  Kind kind = kSilent;
  RegisterSet registers;
  uint8_t directions = kSimBoth;  // SimDirection bits
  int remaining = -1;             // requests it still hits; -1 = every one
  uint32_t delayMs = 0;           // kDelay only

  bool Matches(uint8_t reg, uint8_t direction) const {
    return remaining != 0 && registers.test(reg) && (directions & direction);
  }
};

struct SimOptions {
  int cellCount = 15;  // 1..32
  int ntcCount = 3;    // 0..8
  // Register 0x03 carries basicForm + 2 x ntcCount data bytes: 23 (no
  // extension), 24 (a percentage), 29 (capacities, balance current) or 32.
  int basicForm = 29;
  bool clock = true;  // register 0x06 answers
  // Fixed bit masks; unset means the scenario decides.
  std::optional<uint32_t> balanceMask;
  std::optional<uint16_t> protectMask;
  std::optional<uint8_t> fetBits;
  // A fixed true pack current in mA (positive = charging); unset means the
  // scenario's current swinging between charge and discharge.
  std::optional<int> currentMa;
  // Scenario time runs this many times faster than the clock.
  double scenarioSpeed = 1.0;
  // Scenario time stays at 0: every live value stays as it is at the start
  // (the BMS clock still runs), so a test can compute what the pack reports.
  bool frozen = false;
  // The answer to a read of register 0x00; unset = no answer at all.
  std::optional<uint16_t> afeCode = 0;
  uint8_t softwareVersion = 0x21;
  std::string hardwareText;  // register 0x05; empty = "VBMS-<cells>S-SIM"
  // Seconds since 1970 shown by the BMS clock at time 0 (read as local time).
  int64_t clockBase = 1717243200;  // 2024-06-01 12:00:00
  // Registers this BMS does not have (answered as unknown registers).
  RegisterSet lacking;
  // Unknown registers: no answer when set, else status 0x80.
  bool unknownSilent = false;
  // No reply at all, to anything (the requests are still logged).
  bool silent = false;
  // Requests still answered before the BMS falls silent for good (as when
  // the pack is unplugged in the middle of a run); -1 = never silent.
  int silentAfter = -1;
  std::vector<SimFault> faults;
  // Keep every request in memory for Requests(); bms-sim turns this off
  // and writes its log through the request sink instead.
  bool keepRequests = true;
};
