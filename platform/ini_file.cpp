#include "platform/ini_file.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/file_path.h"

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

struct IniText {
  std::vector<std::string> lines;  // without line ends
  bool crlf = false;
};

bool ReadLines(const std::string& path, IniText& text) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string all = buffer.str();
  text.crlf = all.find("\r\n") != std::string::npos;
  std::string line;
  for (char c : all) {
    if (c == '\n') {
      text.lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) text.lines.push_back(line);
  return true;
}

// "[name]" gives true and the name.
bool SectionHeader(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  auto close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

// "key=value" gives true with both trimmed; comments and other lines false.
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#') return false;
  auto eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return true;
}

bool Lookup(const std::string& path, const std::string& section, const std::string& key, std::string& value) {
  IniText text;
  if (!ReadLines(path, text)) return false;
  bool inSection = false;
  for (const std::string& line : text.lines) {
    std::string name, k, v;
    if (SectionHeader(line, name)) {
      inSection = SameName(name, section);
    } else if (inSection && KeyLine(line, k, v) && SameName(k, key)) {
      value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string GetProfileString(const std::string& path, const std::string& section, const std::string& key,
                             const std::string& fallback) {
  std::string value;
  return Lookup(path, section, key, value) ? value : fallback;
}

long GetProfileInt(const std::string& path, const std::string& section, const std::string& key, long fallback) {
  std::string value;
  // Like the private-profile reader: a key with an empty value reads as
  // missing, otherwise the leading decimal number counts (0 when none).
  if (!Lookup(path, section, key, value) || value.empty()) return fallback;
  return std::strtol(value.c_str(), nullptr, 10);
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
  IniText text;
  bool existed = ReadLines(path, text);
#ifdef _WIN32
  if (!existed) text.crlf = true;
#else
  (void)existed;
#endif
  const std::string entry = key + "=" + value;
  bool inSection = false, done = false;
  size_t insertAt = std::string::npos;  // after the last line of the section
  for (size_t i = 0; i < text.lines.size() && !done; ++i) {
    std::string name, k, v;
    if (SectionHeader(text.lines[i], name)) {
      inSection = SameName(name, section);
      if (inSection) insertAt = i + 1;
    } else if (inSection) {
      if (KeyLine(text.lines[i], k, v) && SameName(k, key)) {
        text.lines[i] = entry;
        done = true;
      } else if (!Trim(text.lines[i]).empty()) {
        insertAt = i + 1;
      }
    }
  }
  if (!done) {
    if (insertAt == std::string::npos) {
      text.lines.push_back("[" + section + "]");
      text.lines.push_back(entry);
    } else {
      text.lines.insert(text.lines.begin() + static_cast<long>(insertAt), entry);
    }
  }
  // Write a sibling file and move it over the old one, so that a failed
  // write never leaves half a settings file behind.
  const std::filesystem::path target = PathFromUtf8(path);
  const std::filesystem::path temp = PathFromUtf8(path + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const std::string& line : text.lines) out << line << (text.crlf ? "\r\n" : "\n");
    if (!out.flush()) return false;
  }
  // Replaces the old file on every platform (MoveFileEx on Windows).
  std::error_code error;
  std::filesystem::rename(temp, target, error);
  return !error;
}
