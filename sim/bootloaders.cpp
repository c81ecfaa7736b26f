// Placeholder until the virtual bootloaders land.
#include "sim/bootloaders.h"

bool TakeBootloaderOption(const std::vector<std::string>&, size_t&, BootloaderConfig&, std::string&) {
  return false;
}
std::unique_ptr<SimBootloader> MakeSimBootloader(const BootloaderConfig&, std::string&) { return nullptr; }
const char* BootloaderOptionsHelp() { return ""; }
