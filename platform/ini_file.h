#pragma once
// INI files with private-profile semantics: sections and keys match without
// regard to case, a read of a missing file or key gives the default, and a
// write changes one key in place and keeps everything else in the file.
#include <string>

// The text of a key, or `fallback` when the file, the section or the key is missing.
std::string GetProfileString(const std::string& path, const std::string& section, const std::string& key,
                             const std::string& fallback);
// The leading decimal integer of a key's text (0 when the text has none),
// or `fallback` when the key is missing or its value is empty.
long GetProfileInt(const std::string& path, const std::string& section, const std::string& key, long fallback);
// Sets one key, creating the file and the section when needed.
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);
