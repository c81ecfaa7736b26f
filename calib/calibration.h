#pragma once
// One calibration run: the BMS is put into factory mode, checked with a
// probe read, given the calibration values of one command, and told to leave
// factory mode and re-initialise with them.  The run is synchronous and
// touches nothing but the line it is given (its caller holds the claim), so the
// page may run it on a thread of its own and bmsctl calls it directly.
#include <array>
#include <cstdint>
#include <optional>

#include "base/serial_settings.h"
#include "calib/calib_line.h"
#include "link/byte_link.h"

constexpr int kCalibCells = 32;
constexpr int kCalibSensors = 8;

// The four commands; the current codes double as their failure codes.
enum class CalibCommand : int {
  kCellsAndTemperatures = 0,
  kIdleCurrent = 41,
  kChargeCurrent = 42,
  kDischargeCurrent = 43,
};

// Result codes of a run that reached the BMS.
constexpr int kCalibOk = 0;                  // with writes > 0; with none: nothing to calibrate
constexpr int kCalibTemperatureFailed = 40;  // 1..32: the write of that cell failed
constexpr int kCalibExitFailed = 255;        // leaving factory mode failed

struct CalibRequest {
  CalibCommand command = CalibCommand::kCellsAndTemperatures;
  std::array<uint32_t, kCalibCells> cellMv{};  // cell k at [k-1]; 0 = not written
  // Sensor i at [i-1] in 0.1 °C; nullopt for an empty entry (not written).
  std::array<std::optional<int32_t>, kCalibSensors> ntcTenths{};
  uint32_t chargeMa = 0;
  uint32_t dischargeMa = 0;
};

struct CalibResult {
  enum class Stage {
    kOpenFailed,  // the port could not be opened; nothing was sent
    kNoContact,   // factory mode entry or the probe read got no valid reply
    kCompleted,   // the command ran; `code` and `writes` tell how it went
  };
  Stage stage = Stage::kCompleted;
  int code = kCalibOk;
  int writes = 0;
};

// Runs `request` on `line`, which must be closed; the caller holds the claim
// on the line (PortClaim).  Opens the line with one stop bit and the stored
// parity, and on every path closes it before it returns.  All waits go through the line's clock.
CalibResult RunCalibration(SerialLine& line, const SerialSettings& settings, const CalibRequest& request);

// True only for a run that wrote at least one value and left factory mode.
bool CalibSucceeded(const CalibResult& result);
// The message that reports `result`.
CalibMessage CalibResultMessage(const CalibResult& result, uint8_t lang);
