#pragma once
// bms-sim's command line: the pack, its faults, the server's own options
// and the bootloader options (taken by sim/bootloaders.h).
#include <string>
#include <vector>

#include "sim/bootloaders.h"
#include "sim/sim_options.h"

struct SimConfig {
  SimOptions model;
  std::string linkPath;  // --link: a symbolic link to the pseudo-terminal
  std::string logPath;   // --log: one line per request
  BootloaderConfig bootloader;
  bool help = false;
  bool version = false;
};

// Fills `config` from the arguments after the program name.  Returns false
// with `error` naming the bad option or value.
bool ParseSimArgs(const std::vector<std::string>& args, SimConfig& config, std::string& error);

// A register rule "LIST[:r|:w][:N]": LIST is "all" or comma-separated
// numbers and ranges (decimal or 0x-hex, "0x40-0x48"); r or w limits it to
// reads or writes; N to the first N matching requests.
bool ParseRegisterRule(const std::string& text, SimFault& fault, std::string& error);

// The text of bms-sim --help.
std::string SimHelp();
