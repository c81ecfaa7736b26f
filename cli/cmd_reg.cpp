// bmsctl reg read REG / reg block REG: one raw transaction, printed.
#include <cstdio>

#include "cli/args.h"
#include "cli/command.h"
#include "link/transactions.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl reg read REG     one ReadWord of register REG, printed\n"
    "       bmsctl reg block REG    one ReadBlock of register REG, printed in hex\n"
    "\n"
    "REG is decimal or 0x-hex (0..255).  With --json the result is an object.\n";

int RunReg(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  if (!args.Unknown({}).empty()) return UsageError(ctx, "unknown option " + args.Unknown({}).front());
  const auto& words = args.Positional();
  if (words.size() != 2 || (words[0] != "read" && words[0] != "block"))
    return UsageError(ctx, "usage: bmsctl reg read|block REG (see bmsctl reg --help)");
  auto reg = ParseNumber(words[1], 255);
  if (!reg) return UsageError(ctx, "REG must be a register number 0..255 (decimal or 0x..), not '" + words[1] + "'");

  auto port = OpenConfiguredPort(ctx);
  if (!port) return kExitFailure;
  const uint8_t r = static_cast<uint8_t>(*reg);
  if (words[0] == "read") {
    uint16_t value = 0;
    if (!ReadWord(*port, r, value)) {
      return Failure(ctx, "no valid reply to register " + words[1] +
                              " after three attempts (check the wiring, the baud rate and the parity)");
    }
    if (ctx.json)
      std::fprintf(ctx.out, "{\"register\": %u, \"value\": %u}\n", r, value);
    else
      std::fprintf(ctx.out, "0x%02X = 0x%04X (%u)\n", r, value, value);
    return kExitOk;
  }
  BlockBuffer block{};
  if (!ReadBlock(*port, r, block)) {
    return Failure(ctx, "no valid reply to register " + words[1] +
                            " after three attempts (check the wiring, the baud rate and the parity)");
  }
  const unsigned n = block[0];
  if (ctx.json) {
    std::fprintf(ctx.out, "{\"register\": %u, \"data\": [", r);
    for (unsigned i = 0; i < n; ++i) std::fprintf(ctx.out, i ? ", %u" : "%u", block[1 + i]);
    std::fprintf(ctx.out, "]}\n");
  } else {
    std::fprintf(ctx.out, "0x%02X: %u bytes:", r, n);
    for (unsigned i = 0; i < n; ++i) std::fprintf(ctx.out, " %02X", block[1 + i]);
    std::fprintf(ctx.out, "\n");
  }
  return kExitOk;
}

const bool registered = RegisterCommand({"reg", "read one register (reg read REG, reg block REG)", kUsage, RunReg});

}  // namespace
