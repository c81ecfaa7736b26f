// The settings file (Comfig.ini).  The input is the file as a technician
// may have edited it.
// Properties: what is loaded, saved into a fresh file and loaded again is
// the same; saving settings over the edited file and loading them gives the
// saved settings back; a key set in the file reads back as written while
// another section's key keeps its value.
#include "base/serial_settings.h"
#include "platform/ini_file.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool operator==(const SerialSettings& a, const SerialSettings& b) {
  return a.portIndex == b.portIndex && a.portPath == b.portPath && a.baudRate == b.baudRate &&
         a.parityIndex == b.parityIndex && a.dataBits == b.dataBits && a.stopBits == b.stopBits;
}

// The settings as a save stores them: no path without a port.
SerialSettings Stored(SerialSettings s) {
  if (s.portIndex < 0) s.portPath.clear();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile edited("edited.ini");
  static const ScratchFile fresh("fresh.ini");

  edited.Write(data, size);
  const SerialSettings loaded = LoadSerialSettings(edited.Path());
  FUZZ_CHECK(LoadSerialSettings(edited.Path()) == loaded);  // reading changes nothing

  fresh.Remove();
  FUZZ_CHECK(SaveSerialSettings(fresh.Path(), loaded));
  FUZZ_CHECK(LoadSerialSettings(fresh.Path()) == Stored(loaded));

  const std::string otherBefore = GetProfileString(edited.Path(), "Other", "Key", "<none>");
  SerialSettings chosen;
  chosen.portIndex = 4;
  chosen.portPath = "/dev/ttyUSB4";
  chosen.baudRate = 19200;
  chosen.parityIndex = 2;
  chosen.dataBits = 7;
  chosen.stopBits = 2;
  FUZZ_CHECK(SaveSerialSettings(edited.Path(), chosen));
  FUZZ_CHECK(LoadSerialSettings(edited.Path()) == chosen);
  FUZZ_CHECK(GetProfileString(edited.Path(), "Other", "Key", "<none>") == otherBefore);

  FUZZ_CHECK(WriteProfileString(edited.Path(), "Other", "Key", "value 1"));
  FUZZ_CHECK(GetProfileString(edited.Path(), "OTHER", "key", "") == "value 1");
  FUZZ_CHECK(LoadSerialSettings(edited.Path()) == chosen);
  return 0;
}
