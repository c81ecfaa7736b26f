#pragma once
// The BMS's table of per-cell internal resistances (register 0xF6): cells 1
// to 30 as signed 16-bit values in 0.1 mΩ, high byte first.  The page shows
// 32 cells; cells 31 and 32 never travel.
#include <array>
#include <cstdint>
#include <span>

#include "base/serial_settings.h"
#include "calib/calib_line.h"
#include "link/byte_link.h"

constexpr int kResistanceCells = 32;      // cells on the page
constexpr int kResistanceWireCells = 30;  // cells in the block

// Cell k at [k-1], in 0.1 mΩ.
using ResistanceTable = std::array<int32_t, kResistanceCells>;

// The block payload for WriteBlock: n = 60, then cells 1..30 (low 16 bits).
std::array<uint8_t, 1 + 2 * kResistanceWireCells> EncodeResistanceBlock(const ResistanceTable& cells);
// Stores each cell of 1..30 whose two bytes are present in `data`; the
// others keep their values.  Returns how many cells were stored.
int DecodeResistanceBlock(std::span<const uint8_t> data, ResistanceTable& cells);

enum class ResistanceOutcome { kDone, kFailed, kOpenFailed };

// Both run on `line`, which must be closed, while the caller holds the claim
// on the line; they open it with one stop bit and the stored parity, and
// close it before they return.  No factory mode.
// Read: on success `cells` takes what the reply carries and `*received`
// (when given) the number of cells stored; on failure nothing changes.
ResistanceOutcome ReadResistances(SerialLine& line, const SerialSettings& settings, ResistanceTable& cells,
                                  int* received = nullptr);
ResistanceOutcome WriteResistances(SerialLine& line, const SerialSettings& settings, const ResistanceTable& cells);

CalibMessage ReadResistancesMessage(ResistanceOutcome outcome, uint8_t lang);
CalibMessage WriteResistancesMessage(ResistanceOutcome outcome, uint8_t lang);
