#pragma once
#include <string>

// Folder of the running executable, with a trailing separator.
std::string ExecutableDir();
// The user's configuration folder for this program (created when missing),
// with a trailing separator.
std::string UserConfigDir();
// True when a file can be created in `dir`.
bool IsDirWritable(const std::string& dir);
