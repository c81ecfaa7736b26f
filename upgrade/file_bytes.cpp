#include "upgrade/file_bytes.h"

#include <fstream>
#include <iterator>

LoadResult ReadFileBytes(const std::string& path, uint64_t maxBytes, std::string& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(PathFromUtf8(path), ec)) return LoadResult::kOpenError;
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return LoadResult::kOpenError;
  out.clear();
  char chunk[1 << 14];
  while (in) {
    in.read(chunk, sizeof chunk);
    out.append(chunk, static_cast<size_t>(in.gcount()));
    if (out.size() > maxBytes) return LoadResult::kReadError;
  }
  return in.bad() ? LoadResult::kReadError : LoadResult::kOk;
}
