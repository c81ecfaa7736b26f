#pragma once
// bmsctl's global options.  They are taken from anywhere on the line; the
// first other word names the command, and the words after it that are not
// global options are its arguments.
#include <string>
#include <vector>

// What the line says, as written: nothing is checked or applied yet.
struct GlobalOptions {
  // The values of -p/--port, -b/--baud, --parity, --config, --afe, --lang;
  // empty when not given (the last one given counts).
  std::string port, baud, parity, configPath, afe, lang;
  bool rtc = false;
  bool json = false;
  bool trace = false;
  bool help = false;               // -h or --help, anywhere
  bool version = false;            // --version: the words after it were not read
  std::string unknownOption;       // the first unknown option before the command
  std::string missingValue;        // an option at the end that lacks its value
  std::vector<std::string> words;  // the command's name, then its arguments
};

// Reads the arguments that follow the program's name.
GlobalOptions ParseGlobalOptions(const std::vector<std::string>& arguments);

// The global options that take a value, and the flags.
extern const std::vector<std::string> kGlobalValuedOptions;
extern const std::vector<std::string> kGlobalFlagOptions;
