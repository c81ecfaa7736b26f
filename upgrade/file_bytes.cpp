#include "upgrade/file_bytes.h"

LoadResult CheckRegularFile(const std::string& path) { return LoadResultOf(RegularFileAt(path)); }

LoadResult LoadResultOf(FileRead read) {
  switch (read) {
    case FileRead::kOk: return LoadResult::kOk;
    case FileRead::kMissing: return LoadResult::kOpenError;
    case FileRead::kNotAFile: return LoadResult::kNotAFile;
    case FileRead::kTooLarge:
    case FileRead::kReadError: break;
  }
  return LoadResult::kReadError;
}
