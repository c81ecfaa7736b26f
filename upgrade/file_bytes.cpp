#include "upgrade/file_bytes.h"

#include <fstream>
#include <iterator>

LoadResult CheckRegularFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(path), ec);
  if (status.type() == std::filesystem::file_type::regular) return LoadResult::kOk;
  if (ec || status.type() == std::filesystem::file_type::not_found) return LoadResult::kOpenError;
  return LoadResult::kNotAFile;
}

LoadResult ReadFileBytes(const std::string& path, uint64_t maxBytes, std::string& out) {
  if (LoadResult r = CheckRegularFile(path); r != LoadResult::kOk) return r;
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
