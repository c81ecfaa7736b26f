// Folders through the wide API, so that a user or install folder with a name
// outside the ANSI code page still works; the results are UTF-8.
#include <windows.h>
// shlobj.h needs the declarations of windows.h first.
#include <shlobj.h>

#include <string>

#include "platform/app_paths.h"
#include "platform/file_path.h"

std::string ExecutableDir() {
  // Long paths (\\?\ and beyond MAX_PATH): grow the buffer until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return "";
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "" : Utf8FromWide(path.substr(0, slash + 1));
}

std::string UserConfigDir() {
  wchar_t base[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base))) return "";
  const std::wstring dir = std::wstring(base) + L"\\VESK BMS Tools";
  CreateDirectoryW(dir.c_str(), nullptr);
  return Utf8FromWide(dir) + "\\";
}

bool IsDirWritable(const std::string& dir) {
  const std::wstring probe = WideFromUtf8(dir + "~bms-write-test.tmp");
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::string FileBesideProgram(const std::string& fileName) {
  // Beside the program whenever that folder is writable, as it always was.
  const std::string dir = ExecutableDir();
  return !dir.empty() && IsDirWritable(dir) ? dir + fileName : "";
}
