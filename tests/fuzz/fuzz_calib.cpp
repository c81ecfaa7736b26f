// The calibration page's entry parsers and the internal-resistance table.
// The input is an entry text, a temperature, a digit run and then the bytes
// of a resistance reply.
// Properties: an entry's value stays within its cap and, without a decimal
// point, is ten times the same text read as a current; a temperature
// written with one decimal (and any further digits) reads back exactly; a
// resistance reply stores the cells its bytes cover and no others, and the
// table written back carries those same bytes; a table survives a write and
// a read in the low 16 bits of each cell.
#include <cstdlib>
#include <string>

#include "calib/calib_entries.h"
#include "calib/resistance.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);

  const auto entryBytes = in.Chunk();
  const std::string_view entry(reinterpret_cast<const char*>(entryBytes.data()), entryBytes.size());
  const std::optional<int32_t> tenths = ParseTemperatureEntry(entry);
  FUZZ_CHECK(tenths.has_value() == !entry.empty());
  if (tenths) {
    FUZZ_CHECK(std::llabs(*tenths) <= 1000000009LL);
    if (entry.find('.') == std::string_view::npos) FUZZ_CHECK(*tenths == 10LL * ParseLiveCurrent(entry));
  }

  const int value = static_cast<int16_t>(in.Word());
  std::string typed =
      (value < 0 ? "-" : "") + std::to_string(std::abs(value) / 10) + "." + std::to_string(std::abs(value) % 10);
  for (uint8_t b : in.Chunk()) typed += static_cast<char>('0' + b % 10);
  FUZZ_CHECK(ParseTemperatureEntry(typed) == value);

  const auto replyBytes = in.Bytes(255);
  const std::span<const uint8_t> reply(replyBytes.data(), replyBytes.size());
  ResistanceTable cells;
  cells.fill(777);
  const int stored = DecodeResistanceBlock(reply, cells);
  FUZZ_CHECK(stored == std::min<int>(kResistanceWireCells, static_cast<int>(reply.size() / 2)));
  for (int k = stored; k < kResistanceCells; ++k) FUZZ_CHECK(cells[k] == 777);
  const auto payload = EncodeResistanceBlock(cells);
  FUZZ_CHECK(payload[0] == 2 * kResistanceWireCells);
  FUZZ_CHECK(std::equal(reply.begin(), reply.begin() + 2 * stored, payload.begin() + 1));

  ResistanceTable typedCells;
  for (int32_t& cell : typedCells) {
    const int32_t magnitude = in.Word();
    cell = magnitude * (in.Byte() % 3 - 1);  // negative, zero or positive, up to 65535
  }
  ResistanceTable readBack;
  readBack.fill(0);
  const auto written = EncodeResistanceBlock(typedCells);
  FUZZ_CHECK(DecodeResistanceBlock(std::span<const uint8_t>(written).subspan(1), readBack) == kResistanceWireCells);
  for (int k = 0; k < kResistanceWireCells; ++k) FUZZ_CHECK(readBack[k] == static_cast<int16_t>(typedCells[k]));
  return 0;
}
