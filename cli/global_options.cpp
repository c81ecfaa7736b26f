#include "cli/global_options.h"

#include <algorithm>

const std::vector<std::string> kGlobalValuedOptions = {"-p",       "--port",   "-b",    "--baud",
                                                       "--parity", "--config", "--afe", "--lang"};
const std::vector<std::string> kGlobalFlagOptions = {"--rtc", "--json", "--trace", "-h", "--help"};

namespace {

bool IsGlobalValued(const std::string& word) {
  return std::find(kGlobalValuedOptions.begin(), kGlobalValuedOptions.end(), word) != kGlobalValuedOptions.end();
}

// Splits "--name=value" into name and value, and "-pDEV" / "-b9600" into
// the short option and its value.
bool SplitInline(const std::string& word, std::string& name, std::string& value) {
  if (word.size() > 2 && word[0] == '-' && word[1] != '-' && IsGlobalValued(word.substr(0, 2))) {
    name = word.substr(0, 2);
    value = word.substr(2);
    return true;
  }
  auto eq = word.find('=');
  if (word.rfind("--", 0) != 0 || eq == std::string::npos) return false;
  name = word.substr(0, eq);
  value = word.substr(eq + 1);
  return true;
}

}  // namespace

GlobalOptions ParseGlobalOptions(const std::vector<std::string>& arguments) {
  GlobalOptions o;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    std::string name = word, value;
    const bool inlineValue = SplitInline(word, name, value);
    if (IsGlobalValued(name)) {
      if (!inlineValue) {
        if (i + 1 >= arguments.size()) {
          o.missingValue = name;
          break;
        }
        value = arguments[++i];
      }
      if (name == "-p" || name == "--port") o.port = value;
      else if (name == "-b" || name == "--baud") o.baud = value;
      else if (name == "--parity") o.parity = value;
      else if (name == "--config") o.configPath = value;
      else if (name == "--afe") o.afe = value;
      else if (name == "--lang") o.lang = value;
    } else if (word == "--rtc") {
      o.rtc = true;
    } else if (word == "--json") {
      o.json = true;
    } else if (word == "--trace") {
      o.trace = true;
    } else if (word == "-h" || word == "--help") {
      o.help = true;
    } else if (word == "--version") {
      o.version = true;
      break;
    } else if (o.words.empty() && word.size() > 1 && word[0] == '-') {
      // Before the command every option is a global one.
      if (o.unknownOption.empty()) o.unknownOption = name;
    } else {
      o.words.push_back(word);
    }
  }
  return o;
}
