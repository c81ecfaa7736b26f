#include "platform/whole_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/file_path.h"

FileRead RegularFileAt(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(path), ec);
  if (status.type() == std::filesystem::file_type::regular) return FileRead::kOk;
  if (ec || status.type() == std::filesystem::file_type::not_found) return FileRead::kMissing;
  return FileRead::kNotAFile;
}

FileRead ReadWholeFile(const std::string& path, uint64_t maxBytes, std::string& out) {
  out.clear();
  if (const FileRead r = RegularFileAt(path); r != FileRead::kOk) return r;
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return FileRead::kMissing;
  char chunk[1 << 14];
  while (in) {
    in.read(chunk, sizeof chunk);
    out.append(chunk, static_cast<size_t>(in.gcount()));
    if (out.size() > maxBytes) {
      out.resize(static_cast<size_t>(maxBytes));
      return FileRead::kTooLarge;
    }
  }
  return in.bad() ? FileRead::kReadError : FileRead::kOk;
}
