// bmsctl reg read REG / reg block REG: one raw transaction, printed.
#include <cstdio>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/pack_view.h"
#include "link/transactions.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl reg read REG     one ReadWord of register REG, printed\n"
    "       bmsctl reg block REG    one ReadBlock of register REG, printed in hex\n"
    "\n"
    "REG is decimal or 0x-hex (0..255).  With --json the result is an object.\n";

// Registers whose content is a byte block (live status, identity texts,
// protection counters, the calibration block): ReadWord cannot read them.
bool IsBlockRegister(uint8_t reg) {
  return (reg >= 0x03 && reg <= 0x06) || (reg >= 0xA0 && reg <= 0xA2) || reg == 0xAA || reg == 0xF6;
}

// Says how the transaction failed: refused, or no valid reply; for a word
// read of a block register, which command reads it.
int RegFailure(CliContext& ctx, const std::string& verb, uint8_t reg, const LinkProblem& problem) {
  char name[8];
  std::snprintf(name, sizeof name, "0x%02X", reg);
  const bool refused = problem.line.fault == LineFault::kNone && problem.outcome == ReplyOutcome::kRefused;
  std::string text =
      refused ? std::string(ctx.T("BMS拒绝了寄存器 ", "BMS拒絕了暫存器 ", "the BMS refused register ")) + name
              : std::string(ctx.T("寄存器 ", "暫存器 ", "no valid reply to register ")) + name +
                    ctx.T(" 三次尝试均无有效应答", " 三次嘗試均無有效應答", " after three attempts");
  if (ctx.json) {
    const std::string members = ProblemJsonMembers(ctx, problem);
    std::fprintf(ctx.out, "{\"register\": %u, \"error\": %s%s%s}\n", reg, JsonString(text).c_str(),
                 members.empty() ? "" : ", ", members.c_str());
  }
  if (verb == "read" && IsBlockRegister(reg))
    text += std::string("\n  ") +
            ctx.T("该寄存器是数据块,请用: bmsctl reg block ", "該暫存器是資料塊,請用: bmsctl reg block ",
                  "this register holds a block; read it with: bmsctl reg block ") +
            name;
  return LinkFailure(ctx, text, "", problem);
}

int RunReg(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  if (!args.Unknown({}).empty()) return UnknownOption(ctx, args.Unknown({}).front());
  const auto& words = args.Positional();
  if (!words.empty() && words[0] != "read" && words[0] != "block")
    return UsageError(ctx, UnknownSubcommand(ctx, words[0], {"read", "block"}));
  if (words.size() != 2) return UsageError(ctx, UsageLine(ctx, "reg read|block REG"));
  auto reg = ParseNumber(words[1], 255);
  if (!reg)
    return UsageError(ctx, ctx.T("REG 必须是 0..255 的寄存器号（十进制或 0x..），不能是 '",
                                 "REG 必須是 0..255 的暫存器號（十進位或 0x..），不能是 '",
                                 "REG must be a register number 0..255 (decimal or 0x..), not '") +
                               words[1] + "'");

  auto port = OpenConfiguredPort(ctx);
  if (!port) return kExitFailure;
  const uint8_t r = static_cast<uint8_t>(*reg);
  if (words[0] == "read") {
    uint16_t value = 0;
    if (!ReadWord(*port, r, value)) return RegFailure(ctx, words[0], r, ProblemOf(*port));
    if (ctx.json) std::fprintf(ctx.out, "{\"register\": %u, \"value\": %u}\n", r, value);
    else std::fprintf(ctx.out, "0x%02X = 0x%04X (%u)\n", r, value, value);
    return kExitOk;
  }
  BlockBuffer block{};
  if (!ReadBlock(*port, r, block)) return RegFailure(ctx, words[0], r, ProblemOf(*port));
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
