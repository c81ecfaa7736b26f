#include "cli/command.h"

#include <cerrno>
#include <cstdlib>

namespace {
std::vector<CommandSpec>& Table() {
  static std::vector<CommandSpec> table;
  return table;
}
}  // namespace

bool RegisterCommand(CommandSpec spec) {
  Table().push_back(std::move(spec));
  return true;
}

const std::vector<CommandSpec>& Commands() { return Table(); }

int UsageError(CliContext& ctx, const std::string& message) {
  std::fprintf(ctx.err, "bmsctl: %s\n", message.c_str());
  return kExitUsage;
}

int Failure(CliContext& ctx, const std::string& message) {
  std::fprintf(ctx.err, "bmsctl: %s\n", message.c_str());
  return kExitFailure;
}

std::string CliContext::PortDevice() const { return HasPort(settings) ? ::PortDevice(settings) : ""; }

int NoPortFailure(CliContext& ctx) {
  return Failure(ctx, ctx.T("无有效COM口,请检查串口设置", "無有效COM口，請檢查串口設定",
                            "There is no valid COM port. Please check the serial port settings") +
                          std::string(" (--port DEV)"));
}

std::unique_ptr<SerialLine> OpenConfiguredPort(CliContext& ctx) {
  std::string device = ctx.PortDevice();
  if (device.empty()) {
    NoPortFailure(ctx);
    return nullptr;
  }
  std::unique_ptr<SerialLine> port = ctx.makePort();
  if (!port->Open(device, ctx.settings.baudRate, ctx.settings.stopBits)) {
    Failure(ctx, std::string(ctx.T("打开通讯口错误", "打開通訊口錯誤", "Open Commport error")) +
                     ": " + device +
                     " (is the adapter plugged in, and is the port free of other programs?)");
    return nullptr;
  }
  if (char letter = ParityLetter(ctx.settings.parityIndex)) port->SetParity(letter);
  return port;
}

std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (errno || *end != '\0' || value > max) return std::nullopt;
  return value;
}
