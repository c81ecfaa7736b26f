#pragma once
// File access for the firmware loaders, with UTF-8 paths on every platform.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_path.h"
#include "upgrade/firmware_image.h"

// kOk for a regular file (or a link to one); kOpenError when there is
// nothing at `path`; kNotAFile for a device, FIFO or folder, which is never
// opened (opening a FIFO blocks, reading a terminal or /dev/zero never ends).
LoadResult CheckRegularFile(const std::string& path);
// Reads the whole regular file into `out`: kOpenError when it cannot be opened,
// kReadError when reading fails or it holds more than `maxBytes`.
LoadResult ReadFileBytes(const std::string& path, uint64_t maxBytes, std::string& out);
