// The settings file (Comfig.ini).  The input is the file as a technician
// may have edited it.
// The text is parsed in memory; the file edge (ReadIniFile) is tested in
// the core tests.
// Properties: the text written back holds the same settings; what is
// loaded, stored into a fresh text and loaded again is the same; storing
// settings over the edited text and loading them gives the stored settings
// back; a key set in the text reads back as written while another section's
// key keeps its value.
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

// What a file holding `document`'s text would give when read again.
IniDocument Reread(const IniDocument& document) { return IniDocument(document.Content()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const IniDocument file(std::string_view(reinterpret_cast<const char*>(data), size));
  const SerialSettings loaded = SerialSettingsFromIni(file);
  FUZZ_CHECK(SerialSettingsFromIni(Reread(file)) == loaded);  // the text written back holds the same keys

  IniDocument fresh;
  StoreSerialSettings(fresh, loaded);
  FUZZ_CHECK(SerialSettingsFromIni(Reread(fresh)) == Stored(loaded));

  const std::string otherBefore = file.GetString("Other", "Key", "<none>");
  SerialSettings chosen;
  chosen.portIndex = 4;
  chosen.portPath = "/dev/ttyUSB4";
  chosen.baudRate = 19200;
  chosen.parityIndex = 2;
  chosen.dataBits = 7;
  chosen.stopBits = 2;
  IniDocument edited = file;
  StoreSerialSettings(edited, chosen);
  edited = Reread(edited);
  FUZZ_CHECK(SerialSettingsFromIni(edited) == chosen);
  FUZZ_CHECK(edited.GetString("Other", "Key", "<none>") == otherBefore);

  edited.Set("Other", "Key", "value 1");
  edited = Reread(edited);
  FUZZ_CHECK(edited.GetString("OTHER", "key", "") == "value 1");
  FUZZ_CHECK(SerialSettingsFromIni(edited) == chosen);
  return 0;
}
