#pragma once
#include <string>

// Folder of the running executable, with a trailing separator.
std::string ExecutableDir();
// The user's configuration folder for this program (created when missing),
// with a trailing separator.
std::string UserConfigDir();
// True when a file can be created in `dir`.
bool IsDirWritable(const std::string& dir);
// The path of `fileName` beside the executable when this copy of the program
// keeps that file there, else empty.  Windows: whenever the folder is
// writable.  Elsewhere: only when a writable file of that name is already
// there (a portable copy) and the folder is not a system program folder such
// as /usr/bin.
std::string FileBesideProgram(const std::string& fileName);
