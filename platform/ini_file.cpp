#include "platform/ini_file.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/file_path.h"
#include "platform/whole_file.h"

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

// Settings files are a few hundred bytes; a file far larger is not one.
constexpr uint64_t kMaxIniFileBytes = 1 << 20;

}  // namespace

IniDocument::IniDocument(std::string_view content) {
  crlf = content.find("\r\n") != std::string_view::npos;
  std::string line;
  for (char c : content) {
    if (c == '\n') {
      lines_.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines_.push_back(line);
}

std::optional<std::string> IniDocument::Find(const std::string& section, const std::string& key) const {
  bool inSection = false;
  for (const std::string& line : lines_) {
    std::string name, k, v;
    if (SectionHeader(line, name)) {
      inSection = SameName(name, section);
    } else if (inSection && KeyLine(line, k, v) && SameName(k, key)) {
      return v;
    }
  }
  return std::nullopt;
}

std::string IniDocument::GetString(const std::string& section, const std::string& key,
                                   const std::string& fallback) const {
  return Find(section, key).value_or(fallback);
}

long IniDocument::GetInt(const std::string& section, const std::string& key, long fallback) const {
  // Like the private-profile reader: a key with an empty value reads as
  // missing, otherwise the leading decimal number counts (0 when none).
  const std::optional<std::string> value = Find(section, key);
  if (!value || value->empty()) return fallback;
  return std::strtol(value->c_str(), nullptr, 10);
}

void IniDocument::Set(const std::string& section, const std::string& key, const std::string& value) {
  const std::string entry = key + "=" + value;
  bool inSection = false;
  size_t insertAt = std::string::npos;  // after the last line of the section
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string name, k, v;
    if (SectionHeader(lines_[i], name)) {
      inSection = SameName(name, section);
      if (inSection) insertAt = i + 1;
    } else if (inSection) {
      if (KeyLine(lines_[i], k, v) && SameName(k, key)) {
        lines_[i] = entry;
        return;
      }
      if (!Trim(lines_[i]).empty()) insertAt = i + 1;
    }
  }
  if (insertAt == std::string::npos) {
    lines_.push_back("[" + section + "]");
    lines_.push_back(entry);
  } else {
    lines_.insert(lines_.begin() + static_cast<long>(insertAt), entry);
  }
}

std::string IniDocument::Content() const {
  std::string content;
  for (const std::string& line : lines_) content += line + (crlf ? "\r\n" : "\n");
  return content;
}

IniRead ReadIniFile(const std::string& path, IniDocument& document) {
  std::string content;
  switch (ReadWholeFile(path, kMaxIniFileBytes, content)) {
    case FileRead::kOk: document = IniDocument(content); return IniRead::kRead;
    case FileRead::kMissing: document = IniDocument();
#ifdef _WIN32
      document.crlf = true;
#endif
      return IniRead::kMissing;
    case FileRead::kNotAFile:
    case FileRead::kTooLarge:
    case FileRead::kReadError: break;
  }
  document = IniDocument();
  return IniRead::kRefused;
}

bool WriteIniFile(const std::string& path, const IniDocument& document) {
  const std::filesystem::path target = PathFromUtf8(path);
  const std::filesystem::path temp = PathFromUtf8(path + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << document.Content();
    if (!out.flush()) return false;
  }
  // Replaces the old file on every platform (MoveFileEx on Windows).
  std::error_code error;
  std::filesystem::rename(temp, target, error);
  return !error;
}

std::string GetProfileString(const std::string& path, const std::string& section, const std::string& key,
                             const std::string& fallback) {
  IniDocument document;
  ReadIniFile(path, document);
  return document.GetString(section, key, fallback);
}

long GetProfileInt(const std::string& path, const std::string& section, const std::string& key, long fallback) {
  IniDocument document;
  ReadIniFile(path, document);
  return document.GetInt(section, key, fallback);
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
  IniDocument document;
  if (ReadIniFile(path, document) == IniRead::kRefused) return false;
  document.Set(section, key, value);
  return WriteIniFile(path, document);
}
