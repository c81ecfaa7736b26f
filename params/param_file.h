#pragma once
// The parameter file (.fig): one ParamSet as 69 text lines in a fixed
// order, each "  KEY<blanks>VALUE" ended by CR CR LF.  Lines are taken by
// their position, never by their key.
#include <string>
#include <string_view>

#include "params/param_set.h"

constexpr unsigned kParamFileCode = 0x3838;
constexpr int kParamFileLines = 69;

// The whole file content, byte for byte.  ProtectionCounts and FactoryFlag
// are not stored.
std::string FormatParamFile(const ParamSet& set);

enum class ParamFileStatus {
  kOk,
  kOpenFailed,  // the file cannot be opened (or created, when writing)
  kWrongType,   // the first line does not carry the file code 3838
};

// Reads a file's content: lines by position, any run of CR and LF at a
// line's end, missing lines and lines without a number as 0.
ParamFileStatus ParseParamFile(std::string_view content, ParamSet& set);
// Reads the file at a UTF-8 path; `set` is replaced only on success.
ParamFileStatus ReadParamFile(const std::string& path, ParamSet& set);
// Creates (or truncates) the file and writes the content in one piece.
ParamFileStatus WriteParamFile(const std::string& path, const ParamSet& set);

// "Tbo-%04d%02d%02d.fig" for an export's default name.
std::string DefaultParamFileName(int year, int month, int day);
