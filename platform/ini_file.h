#pragma once
// INI files with private-profile semantics: sections and keys match without
// regard to case, a read of a missing file or key gives the default, and a
// write changes one key in place and keeps everything else in the file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An INI file's text in memory, parsed and changed without touching a file.
class IniDocument {
 public:
  IniDocument() = default;
  // Any bytes: lines end at LF, CRs are dropped.
  explicit IniDocument(std::string_view content);

  // The text of a key, or nullopt when the section or the key is missing.
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;
  // The text of a key, or `fallback` when it is missing.
  std::string GetString(const std::string& section, const std::string& key, const std::string& fallback) const;
  // The leading decimal integer of a key's text (0 when the text has none),
  // or `fallback` when the key is missing or its value is empty.
  long GetInt(const std::string& section, const std::string& key, long fallback) const;
  // Sets one key in place, adding it at the end of its section or the
  // section at the end of the text when needed.
  void Set(const std::string& section, const std::string& key, const std::string& value);
  // The text to write: CR LF line ends when the text read had any, LF otherwise.
  std::string Content() const;

  bool crlf = false;

 private:
  std::vector<std::string> lines_;  // without line ends
};

enum class IniRead {
  kRead,     // the file was read
  kMissing,  // no file (or one that does not open): an empty document with this system's line ends
  kRefused,  // a device, pipe or folder, a file over 1 MB, or a read error: never written over
};
IniRead ReadIniFile(const std::string& path, IniDocument& document);
// Writes a sibling file and moves it over `path`, so that a failed write
// never leaves half a file behind.
bool WriteIniFile(const std::string& path, const IniDocument& document);

// The text of a key, or `fallback` when the file, the section or the key is missing.
std::string GetProfileString(const std::string& path, const std::string& section, const std::string& key,
                             const std::string& fallback);
// The leading decimal integer of a key's text (0 when the text has none),
// or `fallback` when the key is missing or its value is empty.
long GetProfileInt(const std::string& path, const std::string& section, const std::string& key, long fallback);
// Sets one key, creating the file and the section when needed.
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);
