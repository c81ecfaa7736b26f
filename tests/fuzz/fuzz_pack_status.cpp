// The live-register decoders and the cell summaries.  The input is a run of
// replies, each a register choice and its data bytes, decoded in turn into
// one record as the poll cycles do.
// Properties: counts and lengths stay within the record; a refused basic
// reply and a reply too short for one cell change nothing; each decoder
// touches only its own fields; the summaries order lowest <= average <=
// highest; every text is bounded and the hardware text is valid UTF-8.
#include <algorithm>

#include "pack/cell_summary.h"
#include "pack/pack_status.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t more = lead < 0x80             ? 0
                        : (lead & 0xE0) == 0xC0 ? 1
                        : (lead & 0xF0) == 0xE0 ? 2
                        : (lead & 0xF8) == 0xF0 ? 3
                                                : 4;  // not a lead byte
    if (more == 4 || i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

void CheckRecord(const PackStatus& s) {
  FUZZ_CHECK(s.cellCount <= kMaxCells);
  FUZZ_CHECK(s.ntcCount <= kMaxSensors);
  FUZZ_CHECK(s.cellVoltageCount <= kMaxCells);
  FUZZ_CHECK(s.hardwareInfo.length <= kMaxHardwareText);
  FUZZ_CHECK(s.rtcData.length <= kMaxClockBytes);
  for (const CellSummary& c : {PageCellSummary(s), LogCellSummary(s)}) {
    FUZZ_CHECK(c.lowestMv <= c.highestMv);
    FUZZ_CHECK(c.differenceMv == c.highestMv - c.lowestMv);
    if (s.cellCount == 0) FUZZ_CHECK(c.averageMv == 0);
  }
  if (s.cellCount > 0) {
    const CellSummary log = LogCellSummary(s);
    FUZZ_CHECK(log.lowestMv <= log.averageMv && log.averageMv <= log.highestMv);
  }
  const std::string hardware = HardwareText(s);
  FUZZ_CHECK(ValidUtf8(hardware));
  FUZZ_CHECK(hardware.size() <= 3 * kMaxHardwareText);
  for (const std::string& text :
       {PackVoltageText(s.totalVoltage), CurrentText(s.current), ProductionDateText(s.productionDate),
        VersionText(s.softwareVersion), ClockDateText(s), ClockTimeText(s), TemperatureText(s.ntcTemp[0]),
        CellVoltageText(s.cellVoltage[0])})
    FUZZ_CHECK(!text.empty() && text.size() < 63);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  PackStatus status;
  while (!in.Empty()) {
    const uint8_t reg = 3 + in.Byte() % 4;
    const auto bytes = in.Chunk();
    const std::span<const uint8_t> reply(bytes.data(), bytes.size());
    const PackStatus before = status;
    // What the record would be had the decoder touched only its own fields.
    PackStatus others = status;
    switch (reg) {
      case 3:
        if (!DecodeBasicInfo(status, reply)) FUZZ_CHECK(status == before);
        others = status;
        std::copy(std::begin(before.cellVoltage), std::end(before.cellVoltage), others.cellVoltage);
        others.cellVoltageCount = before.cellVoltageCount;
        others.hardwareInfo = before.hardwareInfo;
        others.rtcData = before.rtcData;
        break;
      case 4: {
        DecodeCellVoltages(status, reply);
        const size_t cells = std::min<size_t>(reply.size() / 2, kMaxCells);
        if (cells == 0) FUZZ_CHECK(status == before);
        FUZZ_CHECK(std::equal(status.cellVoltage + cells, std::end(status.cellVoltage), before.cellVoltage + cells));
        std::copy(std::begin(status.cellVoltage), std::end(status.cellVoltage), others.cellVoltage);
        others.cellVoltageCount = status.cellVoltageCount;
        break;
      }
      case 5:
        DecodeHardwareInfo(status, reply);
        FUZZ_CHECK(status.hardwareInfo.length == std::min<size_t>(reply.size(), kMaxHardwareText));
        others.hardwareInfo = status.hardwareInfo;
        break;
      default:
        DecodeClock(status, reply);
        FUZZ_CHECK(status.rtcData.length == std::min<size_t>(reply.size(), kMaxClockBytes));
        others.rtcData = status.rtcData;
        break;
    }
    FUZZ_CHECK(status == others);
    CheckRecord(status);
  }
  return 0;
}
