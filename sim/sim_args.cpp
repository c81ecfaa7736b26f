#include "sim/sim_args.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

// A whole-word integer in decimal or 0x-hex (a leading '-' allowed when
// `min` is negative) within [min, max].
std::optional<long long> ParseInt(const std::string& text, long long min, long long max) {
  if (text.empty() || text[0] == '+' || (text[0] == '-' && min >= 0)) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno || *end != '\0' || value < min || value > max) return std::nullopt;
  return value;
}

std::string Range(long long min, long long max) { return std::to_string(min) + ".." + std::to_string(max); }

bool SetInt(const std::string& name, const std::string& text, long long min, long long max, long long& out,
            std::string& error) {
  auto value = ParseInt(text, min, max);
  if (!value) {
    error = name + " takes a number " + Range(min, max) + " (decimal or 0x-hex), not '" + text + "'";
    return false;
  }
  out = *value;
  return true;
}

// "auto" or a number: unset or set optional.
template <typename T>
bool SetAutoOr(const std::string& name, const std::string& text, long long min, long long max, std::optional<T>& out,
               std::string& error, const char* autoWord = "auto") {
  if (text == autoWord) {
    out.reset();
    return true;
  }
  long long value = 0;
  if (!SetInt(name, text, min, max, value, error)) {
    error += " or '" + std::string(autoWord) + "'";
    return false;
  }
  out = static_cast<T>(value);
  return true;
}

bool ParseRegisterList(const std::string& list, RegisterSet& regs, std::string& error) {
  if (list == "all") {
    regs.set();
    return true;
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t dash = item.find('-', 1);
    auto first = ParseInt(item.substr(0, dash), 0, 255);
    auto last = dash == std::string::npos ? first : ParseInt(item.substr(dash + 1), 0, 255);
    if (!first || !last || *last < *first) {
      error = "bad register list item '" + item + "' (use numbers 0..255 and ranges such as 0x40-0x48)";
      return false;
    }
    for (long long r = *first; r <= *last; ++r) regs.set(static_cast<size_t>(r));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

struct Option {
  const char* name;
  bool valued;
  std::function<bool(const std::string& value, SimConfig& config, std::string& error)> apply;
};

// Options that add a fault rule of one kind.
Option RuleOption(const char* name, SimFault::Kind kind) {
  return {name, true, [name, kind](const std::string& value, SimConfig& config, std::string& error) {
            SimFault fault;
            fault.kind = kind;
            if (!ParseRegisterRule(value, fault, error)) {
              error = std::string(name) + ": " + error;
              return false;
            }
            config.model.faults.push_back(fault);
            return true;
          }};
}

Option AllOption(const char* name, SimFault::Kind kind) {
  return {name, false, [kind](const std::string&, SimConfig& config, std::string&) {
            SimFault fault;
            fault.kind = kind;
            fault.registers.set();
            config.model.faults.push_back(fault);
            return true;
          }};
}

const std::vector<Option>& Options() {
  // clang-format off
  static const std::vector<Option> options = {
      {"--cells", true, [](auto& v, auto& c, auto& e) {
         long long n = 0;
         return SetInt("--cells", v, 1, 32, n, e) && (c.model.cellCount = static_cast<int>(n), true);
       }},
      {"--sensors", true, [](auto& v, auto& c, auto& e) {
         long long n = 0;
         return SetInt("--sensors", v, 0, 8, n, e) && (c.model.ntcCount = static_cast<int>(n), true);
       }},
      {"--basic-form", true, [](auto& v, auto& c, auto& e) {
         if (v != "23" && v != "24" && v != "29" && v != "32") {
           e = "--basic-form takes 23, 24, 29 or 32, not '" + v + "'";
           return false;
         }
         c.model.basicForm = std::atoi(v.c_str());
         return true;
       }},
      {"--no-clock", false, [](auto&, auto& c, auto&) { return !(c.model.clock = false); }},
      {"--balance", true, [](auto& v, auto& c, auto& e) {
         return SetAutoOr("--balance", v, 0, 0xFFFFFFFFLL, c.model.balanceMask, e);
       }},
      {"--protect", true, [](auto& v, auto& c, auto& e) {
         return SetAutoOr("--protect", v, 0, 0xFFFF, c.model.protectMask, e);
       }},
      {"--fet", true, [](auto& v, auto& c, auto& e) { return SetAutoOr("--fet", v, 0, 3, c.model.fetBits, e); }},
      {"--current", true, [](auto& v, auto& c, auto& e) {
         return SetAutoOr("--current", v, -327680, 327670, c.model.currentMa, e);
       }},
      {"--speed", true, [](auto& v, auto& c, auto& e) {
         char* end = nullptr;
         double x = std::strtod(v.c_str(), &end);
         if (v.empty() || *end != '\0' || !(x >= 0.01 && x <= 10000)) {
           e = "--speed takes a factor from 0.01 to 10000, not '" + v + "'";
           return false;
         }
         c.model.scenarioSpeed = x;
         return true;
       }},
      {"--frozen", false, [](auto&, auto& c, auto&) { return c.model.frozen = true; }},
      {"--afe-code", true, [](auto& v, auto& c, auto& e) {
         return SetAutoOr("--afe-code", v, 0, 0xFFFF, c.model.afeCode, e, "none");
       }},
      {"--sw-version", true, [](auto& v, auto& c, auto& e) {
         long long n = 0;
         return SetInt("--sw-version", v, 0, 255, n, e) && (c.model.softwareVersion = static_cast<uint8_t>(n), true);
       }},
      {"--hw-text", true, [](auto& v, auto& c, auto& e) {
         if (v.empty() || v.size() > 100) {
           e = "--hw-text takes 1 to 100 characters";
           return false;
         }
         c.model.hardwareText = v;
         return true;
       }},
      {"--lack-reg", true, [](auto& v, auto& c, auto& e) {
         if (ParseRegisterList(v, c.model.lacking, e)) return true;
         e = "--lack-reg: " + e;
         return false;
       }},
      {"--unknown", true, [](auto& v, auto& c, auto& e) {
         if (v != "refuse" && v != "silent") {
           e = "--unknown takes refuse or silent, not '" + v + "'";
           return false;
         }
         c.model.unknownSilent = v == "silent";
         return true;
       }},
      {"--silent", false, [](auto&, auto& c, auto&) { return c.model.silent = true; }},
      {"--silent-after", true, [](auto& v, auto& c, auto& e) {
         long long n = 0;
         return SetInt("--silent-after", v, 0, 1000000, n, e) && (c.model.silentAfter = static_cast<int>(n), true);
       }},
      RuleOption("--silent-reg", SimFault::kSilent),
      RuleOption("--refuse-reg", SimFault::kRefuse),
      AllOption("--bad-checksum", SimFault::kBadChecksum),
      RuleOption("--bad-checksum-reg", SimFault::kBadChecksum),
      // --delay-ms and --delay-reg are joined once the whole line is read.
      {"--delay-ms", true, [](auto& v, auto& c, auto& e) {
         long long n = 0;
         if (!SetInt("--delay-ms", v, 0, 600000, n, e)) return false;
         c.model.faults.push_back({SimFault::kDelay, {}, 0, 0, static_cast<uint32_t>(n)});
         return true;
       }},
      RuleOption("--delay-reg", SimFault::kDelay),
      {"--link", true, [](auto& v, auto& c, auto&) { return c.linkPath = v, true; }},
      {"--log", true, [](auto& v, auto& c, auto&) { return c.logPath = v, true; }},
      {"--help", false, [](auto&, auto& c, auto&) { return c.help = true; }},
      {"-h", false, [](auto&, auto& c, auto&) { return c.help = true; }},
      {"--version", false, [](auto&, auto& c, auto&) { return c.version = true; }},
  };
  // clang-format on
  return options;
}

// --delay-ms N alone delays every reply; with --delay-reg rules it delays
// the replies those rules name.  The marker entry (directions 0) carries N.
bool JoinDelays(std::vector<SimFault>& faults, std::string& error) {
  std::optional<uint32_t> delay;
  bool rules = false;
  for (const SimFault& f : faults) {
    if (f.kind != SimFault::kDelay) continue;
    if (f.directions == 0) delay = f.delayMs;
    else rules = true;
  }
  if (rules && !delay) {
    error = "--delay-reg needs --delay-ms N";
    return false;
  }
  std::erase_if(faults, [](const SimFault& f) { return f.kind == SimFault::kDelay && f.directions == 0; });
  if (!delay) return true;
  if (!rules) faults.push_back({SimFault::kDelay, RegisterSet().set(), kSimBoth, -1, *delay});
  for (SimFault& f : faults)
    if (f.kind == SimFault::kDelay) f.delayMs = *delay;
  return true;
}

}  // namespace

bool ParseRegisterRule(const std::string& text, SimFault& fault, std::string& error) {
  size_t colon = text.find(':');
  if (!ParseRegisterList(text.substr(0, colon), fault.registers, error)) return false;
  fault.directions = kSimBoth;
  fault.remaining = -1;
  while (colon != std::string::npos) {
    size_t next = text.find(':', colon + 1);
    std::string part = text.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    if (part == "r") {
      fault.directions = kSimRead;
    } else if (part == "w") {
      fault.directions = kSimWrite;
    } else if (part == "rw") {
      fault.directions = kSimBoth;
    } else if (auto count = ParseInt(part, 1, 1000000)) {
      fault.remaining = static_cast<int>(*count);
    } else {
      error = "bad suffix ':" + part + "' in '" + text + "' (use :r, :w or a count such as :1)";
      return false;
    }
    colon = next;
  }
  return true;
}

bool ParseSimArgs(const std::vector<std::string>& args, SimConfig& config, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i], value;
    bool inlineValue = false;
    if (auto eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = word.substr(eq + 1);
      word = word.substr(0, eq);
      inlineValue = true;
    }
    const Option* option = nullptr;
    for (const Option& o : Options())
      if (word == o.name) option = &o;
    if (!option) {
      size_t before = i;
      if (TakeBootloaderOption(args, i, config.bootloader, error)) continue;
      if (!error.empty()) return false;
      i = before;
      error = "unknown option '" + args[i] + "'";
      return false;
    }
    if (option->valued && !inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option " + word + " needs a value";
        return false;
      }
      value = args[++i];
    } else if (!option->valued && inlineValue) {
      error = "option " + word + " takes no value";
      return false;
    }
    if (!option->apply(value, config, error)) return false;
  }
  return JoinDelays(config.model.faults, error);
}

std::string SimHelp() {
  return std::string(
             "Usage: bms-sim [OPTIONS]\n"
             "\n"
             "A virtual BMS on a pseudo-terminal.  Prints the path of the terminal on the\n"
             "first line of standard output and answers the BMS register protocol there\n"
             "until it is stopped (Ctrl-C, SIGTERM).\n"
             "\n"
             "Server:\n"
             "  --link PATH           also make PATH a symbolic link to the terminal (an\n"
             "                        existing file that is not a symbolic link is kept)\n"
             "  --log FILE            write one line per request received:\n"
             "                        <ms> read|write 0x<REG> <data hex or -> <outcome>\n"
             "                        outcome: ok, refused, silent or unknown, then\n"
             "                        ,badsum and ,delay=N when those faults hit\n"
             "  -h, --help            this help\n"
             "      --version         show the version\n"
             "\n"
             "The pack:\n"
             "  --cells N             cells in series, 1..32 (default 15)\n"
             "  --sensors N           temperature sensors, 0..8 (default 3)\n"
             "  --basic-form F        register 0x03 carries F + 2 x sensors data bytes:\n"
             "                        23, 24, 29 or 32 (default 29)\n"
             "  --no-clock            no BMS clock: register 0x06 is unknown\n"
             "  --balance auto|MASK   balance bits (bit 0 = cell 1); auto: cells above the\n"
             "                        balancing start voltage and window, while charging\n"
             "  --protect auto|MASK   protection bits; auto: from the BMS's own thresholds\n"
             "  --fet auto|N          FET bits (1 charge, 2 discharge); auto: opened by the\n"
             "                        protections of their side\n"
             "  --current auto|MA     a fixed pack current in mA (negative = discharging);\n"
             "                        auto: a slow swing between +4.5 A and -4.5 A\n"
             "  --speed X             run the scenario X times faster (default 1)\n"
             "  --frozen              keep the scenario at its start: live values never change\n"
             "  --afe-code N|none     answer to reading register 0x00 (default 0); none:\n"
             "                        no answer at all\n"
             "  --sw-version N        software version byte (default 0x21)\n"
             "  --hw-text TEXT        text of register 0x05 (default VBMS-<cells>S-SIM)\n"
             "  --lack-reg LIST       registers this BMS does not have, e.g. 0x40-0x48 or 0x42\n"
             "  --unknown refuse|silent  answer to unknown registers (default refuse: 0x80)\n"
             "\n"
             "Faults.  LIST is 'all' or numbers and ranges (0x10,0x20-0x2F); append :r or\n"
             ":w to hit only reads or writes, and :N to hit only the first N requests.\n"
             "  --silent              answer nothing at all (requests are still logged)\n"
             "  --silent-after N      answer the first N requests, then nothing at all\n"
             "  --silent-reg LIST     no answer to these requests; they are not carried out\n"
             "  --refuse-reg LIST     status 0x80 for these requests; not carried out\n"
             "  --bad-checksum        every reply carries a wrong checksum\n"
             "  --bad-checksum-reg LIST  replies to these requests carry a wrong checksum\n"
             "  --delay-ms N          replies leave N ms late (all of them, or those of\n"
             "                        --delay-reg)\n"
             "  --delay-reg LIST      the replies that --delay-ms delays\n"
             "  Examples: refuse factory mode: --refuse-reg 0x00:w; refuse the exit code:\n"
             "  --refuse-reg 0x01:w; refuse the calibration probe: --refuse-reg 0x2E:r;\n"
             "  fail a parameter write at 0x20: --refuse-reg 0x20:w; answer only the\n"
             "  second attempt: --silent-reg 0x10:1.\n") +
         BootloaderOptionsHelp();
}
