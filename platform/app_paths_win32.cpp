#include <windows.h>
#include <shlobj.h>
#include <io.h>

#include <string>

#include "platform/app_paths.h"

std::string ExecutableDir() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  std::string full(path, n);
  auto slash = full.rfind('\\');
  return slash == std::string::npos ? "" : full.substr(0, slash + 1);
}

std::string UserConfigDir() {
  char path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path))) return "";
  std::string dir = std::string(path) + "\\VESK BMS Tools";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir + "\\";
}

bool IsDirWritable(const std::string& dir) {
  std::string probe = dir + "~bms-write-test.tmp";
  HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
