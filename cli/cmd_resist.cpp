// bmsctl resist read / resist write LIST: the BMS's table of per-cell
// internal resistances (cells 1 to 30, 0.1 mΩ).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/port_busy.h"
#include "calib/resistance.h"
#include "cli/args.h"
#include "cli/command.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl resist read [--json]   read the internal resistances of cells 1 to 30\n"
    "       bmsctl resist write LIST      write them\n"
    "\n"
    "Values are in 0.1 milliohm (signed, -32768..32767).  LIST holds up to 30\n"
    "comma-separated values for cells 1, 2, ...; cells not listed are written\n"
    "as 0.  Example: bmsctl resist write 152,149,-1,150\n"
    "\n"
    "The line is opened with one stop bit and the stored baud rate and parity.\n"
    "Exit status: 0 done, 1 the port or the BMS failed, 2 bad usage.\n";

// Parses "152,149,-1": at most 30 signed 16-bit values.
std::optional<ResistanceTable> ParseList(const std::string& list, std::string& problem) {
  ResistanceTable cells{};
  size_t start = 0;
  for (int k = 0;; ++k) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (k >= kResistanceWireCells) {
      problem = "at most 30 values (cells 1 to 30) can be written";
      return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || errno || value < -32768 || value > 32767) {
      problem = "value " + std::to_string(k + 1) + " ('" + item +
                "') is not a whole number from -32768 to 32767 (0.1 milliohm)";
      return std::nullopt;
    }
    cells[k] = static_cast<int32_t>(value);
    if (comma == std::string::npos) return cells;
    start = comma + 1;
  }
}

void PrintCells(CliContext& ctx, const char* message, const ResistanceTable& cells, int received) {
  if (ctx.json) {
    // The message is one of two fixed texts; nothing in it needs escaping.
    std::fprintf(ctx.out, "{\"message\": \"%s\", \"unit\": \"0.1 mOhm\", \"received\": %d, \"cells\": [",
                 message, received);
    for (int k = 0; k < kResistanceWireCells; ++k) std::fprintf(ctx.out, k ? ", %d" : "%d", cells[k]);
    std::fprintf(ctx.out, "]}\n");
    return;
  }
  std::fprintf(ctx.out, "%s\n", message);
  std::fprintf(ctx.out, "%s\n", ctx.T("内阻值 (0.1 mΩ):", "內阻值 (0.1 mΩ):", "Internal resistance (0.1 mOhm):"));
  for (int k = 0; k < kResistanceWireCells; ++k) std::fprintf(ctx.out, "Cell%-3d %6d\n", k + 1, cells[k]);
}

int RunResist(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  if (!args.Unknown({}).empty()) return UsageError(ctx, "unknown option " + args.Unknown({}).front());
  const auto& words = args.Positional();
  const bool read = words.size() == 1 && words[0] == "read";
  const bool write = words.size() == 2 && words[0] == "write";
  if (!read && !write) return UsageError(ctx, "usage: bmsctl resist read | resist write LIST (see bmsctl resist --help)");

  ResistanceTable cells{};
  if (write) {
    std::string problem;
    auto parsed = ParseList(words[1], problem);
    if (!parsed) return UsageError(ctx, problem);
    cells = *parsed;
  }
  if (ctx.PortDevice().empty()) return NoPortFailure(ctx);

  std::unique_ptr<SerialLine> line = ctx.makePort();
  ClaimPort();
  int received = 0;
  const ResistanceOutcome outcome = read ? ReadResistances(*line, ctx.settings, cells, &received)
                                         : WriteResistances(*line, ctx.settings, cells);
  const CalibMessage message =
      read ? ReadResistancesMessage(outcome, ctx.lang) : WriteResistancesMessage(outcome, ctx.lang);
  if (outcome == ResistanceOutcome::kOpenFailed) return Failure(ctx, std::string(message.text) + " (" + ctx.PortDevice() + ")");
  if (outcome == ResistanceOutcome::kFailed) return Failure(ctx, message.text);

  if (write) {
    std::fprintf(ctx.out, ctx.json ? "{\"message\": \"%s\"}\n" : "%s\n", message.text);
    return kExitOk;
  }
  PrintCells(ctx, message.text, cells, received);
  if (received < kResistanceWireCells) {
    std::fprintf(ctx.err, "bmsctl: %s %d\n",
                 ctx.T("BMS只回复了部分电芯的内阻，其余显示为0；回复的电芯数:",
                       "BMS只回覆了部分電芯的內阻，其餘顯示為0；回覆的電芯數:",
                       "the BMS sent the resistances of fewer than 30 cells; the others are shown as 0. Cells sent:"),
                 received);
  }
  return kExitOk;
}

const bool registered = RegisterCommand(
    {"resist", "read or write the cells' internal resistances (resist read, resist write LIST)", kUsage, RunResist});

}  // namespace
