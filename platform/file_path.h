#pragma once
// Every file the programs open goes through PathFromUtf8: the program's
// strings are UTF-8, and on Windows only a wide path reaches names outside
// the ANSI code page (Chinese file names on a Western system and the like).
#include <filesystem>
#include <string>
#include <string_view>

// The path for UTF-8 text.  Never throws: text that is not valid UTF-8
// gives a path with U+FFFD in it, which then fails to open like any
// missing file.
std::filesystem::path PathFromUtf8(std::string_view utf8);
// The UTF-8 text of a path (for messages).
std::string Utf8FromPath(const std::filesystem::path& path);
// True for a character that separates folders in a path: '/' everywhere,
// and '\\' on Windows.
bool IsPathSeparator(char c);

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the wide Windows API; invalid UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
#endif
