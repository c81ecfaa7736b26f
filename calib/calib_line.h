#pragma once
// What every calibration-page command shares: the line is opened with one
// stop bit and the stored parity, and closed at the end of the command (the
// caller's PortClaim frees the line); and a message is a caption, a text
// and an icon, worded in the language of the moment it is shown.
#include <cstdint>

#include "base/serial_settings.h"
#include "link/byte_link.h"

struct CalibMessage {
  const char* caption;
  const char* text;
  bool isError;  // error icon; otherwise the information icon
};

// Opens `line` on the stored device and baud rate with one stop bit
// (whatever the stored stop-bit setting says) and sets the stored parity.
bool OpenCalibLine(SerialLine& line, const SerialSettings& settings);
// Closes the line when it is open.
void CloseCalibLine(SerialLine& line);

// The port could not be opened.
CalibMessage OpenFailedMessage(uint8_t lang);
// The port stayed busy for the whole wait after the button.
CalibMessage PortOccupiedMessage(uint8_t lang);
