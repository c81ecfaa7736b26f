#pragma once
// Shared by the fuzz targets: a property check that stops the run with a
// message (libFuzzer then keeps the input), a reader for the structured
// inputs, and a scratch file for the code that reads files by path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// Takes bytes off the front of a fuzz input; past the end it yields zeros
// and empty spans.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return size_ == 0; }
  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  // Up to `count` bytes.
  std::basic_string_view<uint8_t> Bytes(size_t count) {
    if (count > size_) count = size_;
    std::basic_string_view<uint8_t> part(data_, count);
    data_ += count;
    size_ -= count;
    return part;
  }
  // A length byte, then that many bytes.
  std::basic_string_view<uint8_t> Chunk() { return Bytes(Byte()); }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A file of this process's own in the temporary folder, removed at exit.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name)
      : path_((Folder() / ("bms-fuzz-" + std::to_string(getpid()) + "-" + name)).string()) {}
  // The file whose path is `base`'s with `suffix` added.
  ScratchFile(const ScratchFile& base, const std::string& suffix) : path_(base.path_ + suffix) {}
  ~ScratchFile() { Remove(); }
  const std::string& Path() const { return path_; }
  void Write(const uint8_t* data, size_t size) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string Read() const { return ReadWhole(path_); }
  void Remove() const {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  static std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Shared memory where there is some: the targets write a file per input.
  static std::filesystem::path Folder() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }
  std::string path_;
};
