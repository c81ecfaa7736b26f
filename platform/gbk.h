#pragma once
// Conversion between the program's UTF-8 strings and the GBK (code page 936)
// bytes of files and of the BMS's texts.
#include <string>
#include <string_view>

// Characters that GBK cannot hold become '?'.
std::string Utf8ToGbk(std::string_view utf8);
// Bytes that are not valid GBK become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
