#include "sim/bootloaders.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/file_path.h"

namespace {

constexpr size_t kMaxBuffered = 4096;  // a peer that sends only garbage cannot grow the buffer

const std::set<std::string> kValued = {"--bootloader", "--image-out",     "--refuse-block", "--refuse-block-always",
                                       "--early-end",  "--bb-sum-header", "--aa55-wake",    "--aa55-answer"};
const std::set<std::string> kFlags = {"--no-handshake"};

std::optional<uint32_t> ParseIndex(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(text));
}

// Applies one option to `o`; returns an error text or "".
std::string Apply(const std::string& name, const std::string& value, SimBootOptions& o) {
  auto index = [&](std::optional<uint32_t>& slot) -> std::string {
    slot = ParseIndex(value);
    return slot ? "" : name + " takes a block number, not '" + value + "'";
  };
  if (name == "--image-out") o.imageOut = value;
  else if (name == "--no-handshake") o.noHandshake = true;
  else if (name == "--refuse-block") return index(o.refuseOnce);
  else if (name == "--refuse-block-always") return index(o.refuseAlways);
  else if (name == "--early-end") return index(o.earlyEndPacket);
  else if (name == "--bb-sum-header") {
    if (value != "avr" && value != "stm8") return "--bb-sum-header takes avr or stm8";
    o.avrHeader = value == "avr";
  } else if (name == "--aa55-wake") {
    auto code = ParseWakeCode(value);
    if (!code) return "--aa55-wake takes 8 hexadecimal digits";
    o.aa55.wakeCode = *code;
  } else if (name == "--aa55-answer") {
    auto answer = ParseWakeAnswer(value);
    if (!answer) return "--aa55-answer takes 12 hexadecimal digits";
    o.aa55.wakeAnswer = *answer;
  }
  return "";
}

}  // namespace

bool TakeBootloaderOption(const std::vector<std::string>& args, size_t& i, BootloaderConfig& config,
                          std::string& error) {
  std::string name = args[i], value;
  const auto eq = name.find('=');
  const bool inlineValue = name.rfind("--", 0) == 0 && eq != std::string::npos;
  if (inlineValue) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  if (kFlags.count(name)) {
    config.options.emplace_back(name, "");
    return true;
  }
  if (!kValued.count(name)) return false;
  if (!inlineValue) {
    if (i + 1 >= args.size()) {
      error = name + " needs a value";
      return true;
    }
    value = args[++i];
  }
  if (name == "--bootloader") {
    if (value != "bb-sum" && value != "bb-crc" && value != "eb" && value != "aa55")
      error = "--bootloader takes bb-sum, bb-crc, eb or aa55, not '" + value + "'";
    config.kind = value;
  } else {
    config.options.emplace_back(name, value);
  }
  return true;
}

std::unique_ptr<SimBootloader> MakeSimBootloader(const BootloaderConfig& config, std::string& error) {
  SimBootOptions options;
  for (const auto& [name, value] : config.options) {
    error = Apply(name, value, options);
    if (!error.empty()) return nullptr;
  }
  if (config.kind.empty()) {
    if (!config.options.empty()) error = config.options.front().first + " needs --bootloader";
    return nullptr;
  }
  if (config.kind == "bb-sum") return MakeBbSumBootloader(options);
  if (config.kind == "bb-crc") return MakeBbCrcBootloader(options);
  if (config.kind == "eb") return MakeEbBootloader(options);
  if (config.kind == "aa55") return MakeAa55Bootloader(options);
  error = "unknown bootloader '" + config.kind + "'";
  return nullptr;
}

const char* BootloaderOptionsHelp() {
  return "Bootloader behind the BMS (firmware download):\n"
         "  --bootloader KIND       bb-sum, bb-crc (woken by a write of 0x6B2E or, bb-crc,\n"
         "                          0x5E1A to register 0x02), eb or aa55 (woken by\n"
         "                          their own frames)\n"
         "  --image-out FILE        write the image it assembled to FILE when the\n"
         "                          download ends\n"
         "  --bb-sum-header avr|stm8  BB-SUM block numbers of 8 (avr) or 16 bits (default)\n"
         "  --aa55-wake HEX8        AA55 wake-up code after A5 A5 (default 55AA5AA5)\n"
         "  --aa55-answer HEX12     AA55 wake-up answer (default A5A555AA5AA5)\n"
         "Faults:\n"
         "  --no-handshake          never answer the handshake or wake-up\n"
         "  --refuse-block N        refuse block N (0-based; EB: chunk N) once;\n"
         "                          BB-SUM answers its status query with status 1\n"
         "  --refuse-block-always N refuse block N every time\n"
         "  --early-end N           AA55: answer 0x55 (done) to packet number N\n";
}

namespace simboot {

void InputBuffer::Append(std::span<const uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  if (bytes_.size() > kMaxBuffered) Drop(bytes_.size() - kMaxBuffered);
}

void InputBuffer::Drop(size_t n) {
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(std::min(n, bytes_.size())));
}

bool FaultPlan::Refuse(uint32_t block) {
  if (options_.refuseAlways == block) return true;
  if (options_.refuseOnce == block && !refusedOnce_) {
    refusedOnce_ = true;
    return true;
  }
  return false;
}

void Log(const SimBootOptions& options, const std::string& message) {
  if (options.log) {
    options.log(message);
  } else {
    std::fprintf(stderr, "bms-sim: bootloader: %s\n", message.c_str());
    std::fflush(stderr);
  }
}

void WriteImage(const SimBootOptions& options, std::span<const uint8_t> image) {
  Log(options, "download complete, " + std::to_string(image.size()) + " bytes");
  if (options.imageOut.empty()) return;
  const auto path = PathFromUtf8(options.imageOut);
  auto temp = path;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) {
      Log(options, "cannot write " + options.imageOut);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) Log(options, "cannot write " + options.imageOut + ": " + ec.message());
}

SimReply Reply(std::vector<uint8_t> bytes) { return SimReply{0, std::move(bytes)}; }

}  // namespace simboot
