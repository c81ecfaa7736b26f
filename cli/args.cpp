#include "cli/args.h"

ArgReader::ArgReader(const std::vector<std::string>& args, std::set<std::string> valued) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-' || word == "--") {
      positional_.push_back(word);
      continue;
    }
    // A negative number is a positional word, not an option.
    if (word[1] >= '0' && word[1] <= '9') {
      positional_.push_back(word);
      continue;
    }
    auto eq = word.find('=');
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
      values_.emplace(word.substr(0, eq), word.substr(eq + 1));
    } else if (valued.count(word)) {
      if (i + 1 < args.size()) {
        values_.emplace(word, args[++i]);
      } else {
        missingValue_ = word;
      }
    } else {
      flags_.insert(word);
    }
  }
}

bool ArgReader::Flag(const std::string& name) const { return flags_.count(name) > 0; }

bool ArgReader::Has(const std::string& name) const { return values_.count(name) > 0; }

std::string ArgReader::Value(const std::string& name, const std::string& fallback) const {
  auto range = values_.equal_range(name);
  if (range.first == range.second) return fallback;
  return std::prev(range.second)->second;
}

std::vector<std::string> ArgReader::Values(const std::string& name) const {
  std::vector<std::string> out;
  auto range = values_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

std::vector<std::string> ArgReader::Unknown(const std::set<std::string>& known) const {
  std::vector<std::string> out;
  for (const auto& f : flags_)
    if (!known.count(f)) out.push_back(f);
  for (const auto& [k, v] : values_)
    if (!known.count(k)) out.push_back(k);
  return out;
}
