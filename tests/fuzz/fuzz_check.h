#pragma once
// Shared by the fuzz targets: a property check that stops the run with a
// message (libFuzzer then keeps the input) and a reader for the structured
// inputs.  The targets parse their input in memory: no target touches a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
