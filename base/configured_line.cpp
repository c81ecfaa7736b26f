#include "base/configured_line.h"

namespace {

struct LineRule {
  bool oneStopBit;    // true: stop-bit code 0 whatever is stored
  bool storedParity;  // true: the stored parity once the line is open
};

// The live poll and calibration always send with one stop bit: the BMS
// firmware expects it for those frames, and a stored two-stop-bit setting
// (kept for the other jobs) must not break the pack view.  Parameters,
// bmsctl and downloads use the stored code.  A download leaves the parity
// to its procedure, which switches it between the bootloader and the
// application.
LineRule RuleFor(LineUse use) {
  switch (use) {
    // clang-format off
    case LineUse::kLivePoll:    return {true, true};
    case LineUse::kCalibration: return {true, true};
    case LineUse::kParameters:  return {false, true};
    case LineUse::kCommandLine: return {false, true};
    case LineUse::kDownload:    return {false, false};
    case LineUse::kPortTrial:   return {false, true};
      // clang-format on
  }
  return {false, true};
}

}  // namespace

int StopBitCodeFor(LineUse use, const SerialSettings& settings) {
  return RuleFor(use).oneStopBit ? 0 : settings.stopBits;
}

bool OpenConfiguredLine(SerialLine& line, const SerialSettings& settings, LineUse use, int baudOverride) {
  const int baudRate = baudOverride > 0 ? baudOverride : settings.baudRate;
  if (!line.Open(PortDevice(settings), baudRate, StopBitCodeFor(use, settings))) return false;
  if (RuleFor(use).storedParity)
    if (char letter = ParityLetter(settings.parityIndex)) line.SetParity(letter);
  return true;
}
