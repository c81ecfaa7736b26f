#pragma once
// File access for the firmware loaders, with UTF-8 paths on every platform.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_path.h"
#include "upgrade/firmware_image.h"

// Reads the whole file into `out`: kOpenError when it cannot be opened,
// kReadError when reading fails or it holds more than `maxBytes`.
LoadResult ReadFileBytes(const std::string& path, uint64_t maxBytes, std::string& out);
