#pragma once
// The firmware loaders' side of reading a file (platform/whole_file.h).
#include <cstdint>
#include <string>

#include "platform/whole_file.h"
#include "upgrade/firmware_image.h"

// Far above any HEX file of a 120 KB image (one data byte per record is
// 1.6 MB); a larger file is not firmware.
constexpr uint64_t kMaxHexFileBytes = 8u << 20;

// kOk for a regular file (or a link to one); kOpenError when there is
// nothing at `path`; kNotAFile for a device, FIFO or folder, which is never
// opened (opening a FIFO blocks, reading a terminal or /dev/zero never ends).
LoadResult CheckRegularFile(const std::string& path);
// A file read in the loaders' words; a file over its cap is a kReadError.
LoadResult LoadResultOf(FileRead read);
