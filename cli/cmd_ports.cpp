// bmsctl ports: the serial ports that can be opened right now.
#include <cstdio>
#include <string>

#include "cli/args.h"
#include "cli/command.h"
#include "link/serial_port.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl ports\n"
    "\n"
    "Lists the serial ports that can be opened right now, one per line, in the\n"
    "form that --port takes.  Each port is opened and closed at once; a port\n"
    "that another program holds is not listed.  With --json the list is an\n"
    "array of strings.\n";

// The name --port takes: "COM3" for "\\.\COM3", the path elsewhere.
std::string PortName(const std::string& device) {
  const std::string prefix = "\\\\.\\";
  return device.rfind(prefix, 0) == 0 ? device.substr(prefix.size()) : device;
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

int RunPorts(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  if (!args.Unknown({}).empty()) return UnknownOption(ctx, args.Unknown({}).front());
  if (!args.Positional().empty())
    return UsageError(ctx, "ports takes no arguments, not '" + args.Positional().front() + "'");

  const std::vector<std::string> ports = ListSerialPorts();
  if (ctx.json) {
    std::fputc('[', ctx.out);
    for (size_t i = 0; i < ports.size(); ++i)
      std::fprintf(ctx.out, "%s%s", i ? ", " : "", JsonString(PortName(ports[i])).c_str());
    std::fputs("]\n", ctx.out);
  } else {
    for (const std::string& port : ports) std::fprintf(ctx.out, "%s\n", PortName(port).c_str());
  }
  if (ports.empty()) {
    std::fprintf(ctx.err, "bmsctl: %s\n",
                 ctx.T("没有可以打开的串口。请检查串口线是否已插好，以及串口是否被其他程序占用。",
                       "沒有可以打開的串口。請檢查串口線是否已插好，以及串口是否被其他程式佔用。",
                       "No serial port can be opened. Check that the adapter is plugged in and "
                       "that no other program holds the port."));
  }
  return kExitOk;
}

const bool registered =
    RegisterCommand({"ports", "list the serial ports that can be opened", kUsage, RunPorts});

}  // namespace
