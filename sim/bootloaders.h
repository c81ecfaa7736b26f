#pragma once
// The virtual bootloaders of bms-sim (--bootloader bb-sum|bb-crc|eb|aa55)
// and their command-line options.
#include <memory>
#include <string>
#include <vector>

#include "sim/virtual_bms.h"

struct BootloaderConfig {
  std::string kind;  // empty = none
  std::vector<std::pair<std::string, std::string>> options;  // raw options, read by the maker
};

// Takes args[i] (and its value, advancing i) when it is a bootloader option.
// Returns false when args[i] is not one; `error` is set for a bad value.
bool TakeBootloaderOption(const std::vector<std::string>& args, size_t& i, BootloaderConfig& config,
                          std::string& error);
// nullptr when config.kind is empty; `error` names a bad configuration.
std::unique_ptr<SimBootloader> MakeSimBootloader(const BootloaderConfig& config, std::string& error);
// Lines for bms-sim --help.
const char* BootloaderOptionsHelp();
