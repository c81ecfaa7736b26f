#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/app_paths.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

std::string ExecutableDir() {
  char path[PATH_MAX + 1] = {};
#ifdef __APPLE__
  uint32_t size = PATH_MAX;
  if (_NSGetExecutablePath(path, &size) != 0) return "";
#else
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "";
  path[n] = '\0';
#endif
  std::string full(path);
  auto slash = full.rfind('/');
  return slash == std::string::npos ? "" : full.substr(0, slash + 1);
}

std::string UserConfigDir() {
  std::string base;
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
#ifdef __APPLE__
    base = std::string(home) + "/Library/Application Support";
#else
    base = std::string(home) + "/.config";
#endif
  } else {
    base = "/tmp";
  }
  std::string dir = base + "/vesk-bms-tools";
  // Each missing folder of the path, private to the user.
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
    mkdir(dir.substr(0, slash).c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  return dir + "/";
}

bool IsDirWritable(const std::string& dir) { return access(dir.c_str(), W_OK) == 0; }

namespace {
// The folders a package installs programs into: never written, even by root.
bool IsSystemProgramDir(const std::string& dir) {
  for (const char* prefix : {"/usr/", "/bin/", "/sbin/"})
    if (dir.rfind(prefix, 0) == 0) return true;
  return false;
}

// True when `path` exists and can be written; opening for appending
// changes nothing in it.
bool IsExistingFileWritable(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) return false;
  std::ofstream probe(path, std::ios::app);
  return probe.good();
}
}  // namespace

std::string FileBesideProgram(const std::string& fileName) {
  // A portable copy keeps the file that has been put beside it; an installed
  // program keeps its files in the user's configuration folder.
  const std::string dir = ExecutableDir();
  if (!dir.empty() && !IsSystemProgramDir(dir) && IsExistingFileWritable(dir + fileName)) return dir + fileName;
  return "";
}
