#pragma once
// The parameter file (.fig): one ParamSet as 69 text lines in a fixed
// order, each "  KEY<blanks>VALUE" ended by CR CR LF.  Lines are taken by
// their position, never by their key.
#include <string>
#include <string_view>
#include <vector>

#include "params/param_set.h"

constexpr unsigned kParamFileCode = 0x3838;
constexpr int kParamFileLines = 69;

// The whole file content, byte for byte.  ProtectionCounts and FactoryFlag
// are not stored.
std::string FormatParamFile(const ParamSet& set);

enum class ParamFileStatus {
  kOk,
  kOpenFailed,  // the file cannot be opened (or created, when writing)
  kWrongType,   // not a parameter file: no file code 3838 on the first line, over 16 KB, or a line over 4 KB
};

// Reads a file's content: lines by position, any run of CR and LF at a
// line's end, missing lines and lines without a number as 0.
ParamFileStatus ParseParamFile(std::string_view content, ParamSet& set);
// Reads the file at a UTF-8 path; `set` is replaced only on success.
ParamFileStatus ReadParamFile(const std::string& path, ParamSet& set);
// Writes the content to a new file beside `path` and renames it into place,
// so that a failed write never leaves a half file (nor harms an old one).
ParamFileStatus WriteParamFile(const std::string& path, const ParamSet& set);

// A line that does not hold what the layout expects there.  The reader
// above takes lines by position and forgives all of these; a tool that
// writes a file to a BMS without showing it first checks them.
struct ParamFileProblem {
  enum Kind { kMissing, kWrongKey, kNoNumber };
  Kind kind = kMissing;
  int line = 0;          // 1-based
  std::string expected;  // the key the layout has on that line
  std::string found;     // the key found (kWrongKey) or the value (kNoNumber)
  // "line 2: key CycleCapacity where DesignCapacity is expected", in `lang`.
  std::string Message(uint8_t lang) const;
};
std::vector<ParamFileProblem> CheckParamFileLayout(std::string_view content);
// The same for a file; kOpenFailed when it cannot be read.
ParamFileStatus CheckParamFile(const std::string& path, std::vector<ParamFileProblem>& problems);
// The line (2..69) that holds a field's key, 0 for none.
int ParamFileLine(std::string_view key);

// "Tbo-%04d%02d%02d.fig" for an export's default name.
std::string DefaultParamFileName(int year, int month, int day);
