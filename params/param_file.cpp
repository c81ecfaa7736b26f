#include "params/param_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "base/lang.h"
#include "platform/file_path.h"
#include "platform/whole_file.h"

namespace {

struct FileLine {
  const char* key;
  int blanks;  // after the key
};

// Lines 2 to 69; line 1 is the file code.
// clang-format off
constexpr FileLine kLines[] = {
    {"DesignCapacity", 8},       {"CycleCapacity", 8},        {"FullChargeVol", 8},
    {"ChargeEndVol", 8},         {"DischargingRate", 8},      {"ManufactureDate", 8},
    {"SerialNumber", 8},         {"CycleCount", 8},           {"ChgOverTemp", 8},
    {"ChgOTRelease", 8},         {"ChgLowTemp", 8},           {"ChgUTRelease", 8},
    {"DisOverTemp", 8},          {"DsgOTRelease", 8},         {"DisLowTemp", 8},
    {"DsgUTRelease", 8},         {"PackOverVoltage", 8},      {"PackOVRelease", 8},
    {"PackUnderVoltage", 8},     {"PackUVRelease", 8},        {"CellOverVoltage", 8},
    {"CellOVRelease", 8},        {"CellUnderVoltage", 8},     {"CellUVRelease", 8},
    {"OverChargeCurrent", 8},    {"OverDisCurrent", 8},       {"BalanceStartVoltage", 8},
    {"BalanceWindow", 8},        {"SenseResistor", 8},        {"BatteryConfig", 8},
    {"NtcConfig", 8},            {"PackNum", 8},              {"fet_ctrl_time_set", 8},
    {"led_disp_time_set", 8},    {"VoltageCap80", 8},         {"VoltageCap60", 8},
    {"VoltageCap40", 8},         {"VoltageCap20", 8},         {"HardCellOverVoltage", 8},
    {"HardCellUnderVoltage", 8}, {"HardChgOverCurrent", 8},   {"HardDsgOverCurrent", 8},
    {"HardTime", 8},             {"SCReleaseTime", 8},        {"ChgUTDelay", 8},
    {"ChgOTDelay", 8},           {"DsgUTDelay", 8},           {"DsgOTDelay", 8},
    {"PackUVDelay", 8},          {"PackOVDelay", 8},          {"CellUVDelay", 8},
    {"CellOVDelay", 8},          {"ChgOCDelay", 8},           {"ChgOCRDelay", 8},
    {"DsgOCDelay", 8},           {"DsgOCRDelay", 8},          {"ManufacturerName", 7},
    {"DeviceName", 13},          {"BarCode", 16},             {"GPS_VOL", 8},
    {"GPS_TIME", 8},             {"VoltageCap90", 8},         {"VoltageCap70", 8},
    {"VoltageCap50", 8},         {"VoltageCap30", 8},         {"VoltageCap10", 8},
    {"VoltageCap100", 8},        {"BalanceCurrent", 7},
};
// clang-format on
static_assert(std::size(kLines) + 1 == kParamFileLines);

constexpr char kLineEnd[] = "\r\r\n";
constexpr size_t kTextColumn = 25;  // a text value starts after the 25-character key column
// Only the first bytes of a line can matter; longer lines are cut while reading.
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kMaxParamFileBytes = 16 * 1024;

std::string KeyColumn(const char* key, int blanks) {
  return "  " + std::string(key) + std::string(static_cast<size_t>(blanks), ' ');
}

// A CR or LF inside a text would end its line early and shift every line
// after it, so such bytes are written as blanks.
std::string TextForLine(std::string_view text) {
  std::string value = CutText(text);
  std::replace_if(
      value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return value;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// " %s": skips blanks and one word, then the blanks after it.  False when
// the line holds no word.
bool SkipKey(std::string_view line, size_t& i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size()) return false;
  while (i < line.size() && !IsBlank(line[i])) ++i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return true;
}

// " %s %d"; nullopt-like false when the line holds no number after its key.
bool ScanNumber(std::string_view line, int64_t& value) {
  size_t i = 0;
  if (!SkipKey(line, i)) return false;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  if (i == line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  int64_t magnitude = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
    magnitude = std::min<int64_t>(magnitude * 10 + (line[i] - '0'), int64_t{1} << 40);
  value = std::clamp<int64_t>(negative ? -magnitude : magnitude, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max());
  return true;
}

// " %s %04x": up to four hexadecimal digits after the key.
bool ScanFileCode(std::string_view line, unsigned& code) {
  size_t i = 0;
  if (!SkipKey(line, i)) return false;
  size_t digits = 0;
  code = 0;
  for (; digits < 4 && i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i, ++digits) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
  }
  return digits > 0;
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string TextFromLine(std::string_view line) {
  if (line.size() <= kTextColumn) return {};
  std::string_view value = line.substr(kTextColumn);
  value = value.substr(0, std::min(value.find_first_of("\r\n"), value.size()));
  return CutText(value);
}

ParamFileStatus ParseLines(const std::vector<std::string>& lines, ParamSet& set) {
  unsigned code = 0;
  if (lines.empty() || !ScanFileCode(TrimLineEnd(lines[0]), code) || code != kParamFileCode)
    return ParamFileStatus::kWrongType;
  ParamSet parsed;
  for (size_t n = 0; n < std::size(kLines); ++n) {
    const ParamField* field = FindParamField(kLines[n].key);
    const std::string_view line = n + 1 < lines.size() ? TrimLineEnd(lines[n + 1]) : std::string_view{};
    if (field->IsText()) {
      parsed.*field->text = TextFromLine(line);
      continue;
    }
    int64_t value = 0;
    if (ScanNumber(line, value)) field->SetNumber(parsed, value);
  }
  set = std::move(parsed);
  return ParamFileStatus::kOk;
}

// Appends a line, keeping only what can matter of a very long one.
void AddLine(std::vector<std::string>& lines, std::string_view line) {
  lines.emplace_back(line.substr(0, std::min(line.size(), kMaxLineBytes)));
}

std::vector<std::string> SplitLines(std::string_view content) {
  std::vector<std::string> lines;
  while (!content.empty() && lines.size() < static_cast<size_t>(kParamFileLines)) {
    const size_t end = content.find('\n');
    AddLine(lines, content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
  }
  return lines;
}

// A parameter file is some 1.5 KB of short lines; anything far larger, or
// with a line longer than any key and value, is not one and is refused
// before it is parsed.
bool Oversized(std::string_view content) {
  if (content.size() > kMaxParamFileBytes) return true;
  for (size_t begin = 0; begin < content.size();) {
    size_t end = content.find('\n', begin);
    if (end == std::string_view::npos) end = content.size();
    if (end - begin > kMaxLineBytes) return true;
    begin = end + 1;
  }
  return false;
}

// The whole file, read only when it is a regular file no larger than a
// parameter file can be.
ParamFileStatus ReadContent(const std::string& path, std::string& content) {
  switch (ReadWholeFile(path, kMaxParamFileBytes, content)) {
    case FileRead::kOk: return ParamFileStatus::kOk;
    case FileRead::kTooLarge: return ParamFileStatus::kWrongType;
    case FileRead::kMissing:
    case FileRead::kNotAFile:
    case FileRead::kReadError: break;
  }
  return ParamFileStatus::kOpenFailed;
}

// The key of a line (its first word) and what follows it.
std::string_view KeyOf(std::string_view line, std::string_view& rest) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  const size_t start = i;
  while (i < line.size() && !IsBlank(line[i])) ++i;
  rest = line.substr(i);
  return line.substr(start, i - start);
}

// A value that is one decimal integer and nothing else.
bool IsWholeNumber(std::string_view value) {
  size_t i = 0, end = value.size();
  while (i < end && IsBlank(value[i])) ++i;
  while (end > i && IsBlank(value[end - 1])) --end;
  if (i < end && (value[i] == '-' || value[i] == '+')) ++i;
  if (i == end) return false;
  for (; i < end; ++i)
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return false;
  return true;
}

std::vector<ParamFileProblem> CheckLines(const std::vector<std::string>& lines) {
  std::vector<ParamFileProblem> problems;
  auto check = [&](int number, const char* expected, bool numeric) {
    if (static_cast<size_t>(number) > lines.size()) {
      problems.push_back({ParamFileProblem::kMissing, number, expected, {}});
      return;
    }
    std::string_view rest;
    const std::string_view key = KeyOf(TrimLineEnd(lines[static_cast<size_t>(number) - 1]), rest);
    if (key != expected) {
      problems.push_back({ParamFileProblem::kWrongKey, number, expected, std::string(key)});
    } else if (numeric && !IsWholeNumber(rest)) {
      problems.push_back({ParamFileProblem::kNoNumber, number, expected,
                          std::string(rest.substr(std::min(rest.find_first_not_of(" \t"), rest.size())))});
    }
  };
  check(1, "FileCode", false);
  for (size_t n = 0; n < std::size(kLines); ++n)
    check(static_cast<int>(n) + 2, kLines[n].key, !FindParamField(kLines[n].key)->IsText());
  return problems;
}

}  // namespace

std::string FormatParamFile(const ParamSet& set) {
  std::string content;
  char code[8];
  std::snprintf(code, sizeof code, "%04x", kParamFileCode);
  content += KeyColumn("FileCode", 15) + code + kLineEnd;
  for (const FileLine& line : kLines) {
    const ParamField* field = FindParamField(line.key);
    content += KeyColumn(line.key, line.blanks);
    content += field->IsText() ? TextForLine(set.*field->text) : std::to_string(field->Number(set));
    content += kLineEnd;
  }
  return content;
}

ParamFileStatus ParseParamFile(std::string_view content, ParamSet& set) {
  if (Oversized(content)) return ParamFileStatus::kWrongType;
  return ParseLines(SplitLines(content), set);
}

ParamFileStatus ReadParamFile(const std::string& path, ParamSet& set) {
  std::string content;
  if (const ParamFileStatus status = ReadContent(path, content); status != ParamFileStatus::kOk) return status;
  return ParseParamFile(content, set);
}

ParamFileStatus WriteParamFile(const std::string& path, const ParamSet& set) {
  const std::string content = FormatParamFile(set);
  const std::filesystem::path target = PathFromUtf8(path);
  std::error_code error;
  if (std::filesystem::is_directory(target, error)) return ParamFileStatus::kOpenFailed;
  // A name of its own beside the target, so the rename stays in one folder.
  std::filesystem::path temporary = target;
  temporary += ".tmp" + std::to_string(std::random_device{}() % 1000000);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      out.close();
    }
    if (!out) {
      std::filesystem::remove(temporary, error);
      return ParamFileStatus::kOpenFailed;
    }
  }
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return ParamFileStatus::kOpenFailed;
  }
  return ParamFileStatus::kOk;
}

std::vector<ParamFileProblem> CheckParamFileLayout(std::string_view content) { return CheckLines(SplitLines(content)); }

ParamFileStatus CheckParamFile(const std::string& path, std::vector<ParamFileProblem>& problems) {
  std::string content;
  if (const ParamFileStatus status = ReadContent(path, content); status != ParamFileStatus::kOk) return status;
  if (Oversized(content)) return ParamFileStatus::kWrongType;
  problems = CheckParamFileLayout(content);
  return ParamFileStatus::kOk;
}

int ParamFileLine(std::string_view key) {
  for (size_t n = 0; n < std::size(kLines); ++n)
    if (key == kLines[n].key) return static_cast<int>(n) + 2;
  return 0;
}

std::string ParamFileProblem::Message(uint8_t lang) const {
  const std::string n = std::to_string(line);
  switch (kind) {
    case kMissing:
      return Pick(lang, "第 ", "第 ", "line ") + n +
             Pick(lang, " 行缺失，应为 ", " 行缺失，應為 ", " is missing; expected ") + expected;
    case kWrongKey:
      return Pick(lang, "第 ", "第 ", "line ") + n + Pick(lang, " 行：键名为 ", " 行：鍵名為 ", ": key ") + found +
             Pick(lang, "，应为 ", "，應為 ", " where the layout expects ") + expected;
    case kNoNumber: break;
  }
  return Pick(lang, "第 ", "第 ", "line ") + n + Pick(lang, " 行 (", " 行 (", " (") + expected +
         Pick(lang, ")：“", ")：「", "): \"") + found +
         Pick(lang, "”不是整数", "」不是整數", "\" is not a whole number");
}

std::string DefaultParamFileName(int year, int month, int day) {
  char name[64];
  std::snprintf(name, sizeof name, "Tbo-%04d%02d%02d.fig", year, month, day);
  return name;
}
