#pragma once
// Opening the line from the serial settings.  Each job that talks to the
// BMS opens it here, so the stop bits and parity each job uses are decided
// in one place (configured_line.cpp).
#include "base/serial_settings.h"
#include "link/byte_link.h"

// The job a line is opened for.
enum class LineUse {
  kLivePoll,     // the poll cycle of the main window and bms-agent
  kCalibration,  // the calibration page's commands
  kParameters,   // reading and writing the parameter set
  kCommandLine,  // a bmsctl command
  kDownload,     // a firmware download (the procedure sets the parity itself)
  kPortTrial,    // the settings dialog's trial of the chosen settings
};

// The stop-bit code the line is opened with for `use`.
int StopBitCodeFor(LineUse use, const SerialSettings& settings);

// Opens `line` on the settings' device at the settings' baud rate (or at
// `baudOverride` when it is above 0), with the stop bits and parity of
// `use`.  False when the line does not open; `line.LastError()` says why.
bool OpenConfiguredLine(SerialLine& line, const SerialSettings& settings, LineUse use, int baudOverride = 0);
