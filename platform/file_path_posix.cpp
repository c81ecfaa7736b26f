#include "platform/file_path.h"

// POSIX file names are bytes; UTF-8 text is used as it stands.
std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.native(); }

bool IsPathSeparator(char c) { return c == '/'; }
