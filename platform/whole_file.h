#pragma once
// Reading a file from outside into memory.  Every parser of outside input
// takes bytes; the functions that take a path read the file here, once, and
// hand its bytes on.  Here, and only here, a device, pipe or folder is
// refused and a file's size is capped.
#include <cstdint>
#include <string>

enum class FileRead {
  kOk,
  kMissing,    // nothing at the path, or it cannot be looked at or opened
  kNotAFile,   // a device, FIFO or folder: never opened (a FIFO blocks, /dev/zero never ends)
  kTooLarge,   // more than the cap; `out` holds the first `maxBytes` bytes
  kReadError,  // reading failed part way
};

// kOk for a regular file (or a link to one), otherwise kMissing or kNotAFile.
FileRead RegularFileAt(const std::string& path);
// Reads the regular file at a UTF-8 path into `out`, never more than
// `maxBytes` of it.
FileRead ReadWholeFile(const std::string& path, uint64_t maxBytes, std::string& out);
