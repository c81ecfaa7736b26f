// bmsctl resist read / resist write LIST / resist write K=V...: the BMS's table of per-cell
// internal resistances (cells 1 to 30, 0.1 mΩ).
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/port_claim.h"
#include "calib/calib_entries.h"
#include "calib/resistance.h"
#include "cli/args.h"
#include "cli/command.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl resist read [--json]       read the internal resistances of cells 1 to 30\n"
    "       bmsctl resist write LIST          write the whole table\n"
    "       bmsctl resist write K=V [K=V]...  change only cells K (read, change, write)\n"
    "\n"
    "Values are in 0.1 milliohm (signed, -32768..32767).  LIST holds up to 30\n"
    "comma-separated values for cells 1, 2, ...; cells not listed are written\n"
    "as 0.  With K=V pairs (cells 1 to 30, also comma-separated) the table is\n"
    "read first and only the named cells change.\n"
    "Examples: bmsctl resist write 152,149,-1,150\n"
    "          bmsctl resist write 4=-200 7=150\n"
    "\n"
    "The line is opened with one stop bit and the stored baud rate and parity.\n"
    "Exit status: 0 done, 1 the port or the BMS failed, 2 bad usage.\n";

// One value in 0.1 milliohm.
std::optional<int32_t> ParseResistance(const std::string& text) {
  const std::optional<int64_t> value = ParseEntryNumber(text, kResistanceEntryRange);
  if (!value || text.empty() || text.front() == ' ' || text.back() == ' ') return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::vector<std::string> SplitCommas(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
    items.push_back(list.substr(start, comma - start));
  items.push_back(list.substr(start));
  return items;
}

// Parses "152,149,-1": at most 30 values for cells 1, 2, ...
std::optional<ResistanceTable> ParseList(const CliContext& ctx, const std::string& list, std::string& problem) {
  ResistanceTable cells{};
  const std::vector<std::string> items = SplitCommas(list);
  if (items.size() > kResistanceWireCells) {
    problem = ctx.T("最多只能写入 30 个值（第 1 到 30 节电芯）", "最多只能寫入 30 個值（第 1 到 30 節電芯）",
                    "at most 30 values (cells 1 to 30) can be written");
    return std::nullopt;
  }
  for (size_t k = 0; k < items.size(); ++k) {
    const std::optional<int32_t> value = ParseResistance(items[k]);
    if (!value) {
      problem = ctx.T("第 ", "第 ", "value ") + std::to_string(k + 1) + ctx.T(" 个值 ('", " 個值 ('", " ('") +
                items[k] +
                ctx.T("') 不是 -32768 到 32767 的整数（0.1 毫欧）", "') 不是 -32768 到 32767 的整數（0.1 毫歐）",
                      "') is not a whole number from -32768 to 32767 (0.1 milliohm)");
      return std::nullopt;
    }
    cells[k] = *value;
  }
  return cells;
}

// The cells that K=V pairs change.
using CellChanges = std::map<int, int32_t>;

// Parses "4=-200 7=150" (words, each possibly comma-separated pairs).
std::optional<CellChanges> ParsePairs(const CliContext& ctx, const std::vector<std::string>& words,
                                      std::string& problem) {
  CellChanges changes;
  for (const std::string& word : words) {
    for (const std::string& item : SplitCommas(word)) {
      const size_t eq = item.find('=');
      const auto cell = eq == std::string::npos ? std::nullopt : ParseNumber(item.substr(0, eq), kResistanceWireCells);
      const auto value = cell ? ParseResistance(item.substr(eq + 1)) : std::nullopt;
      if (!cell || *cell < 1 || !value) {
        problem = "'" + item +
                  ctx.T("' 不是 K=V（电芯 K 为 1 到 30，值 V 为 -32768 到 32767，单位 0.1 毫欧）",
                        "' 不是 K=V（電芯 K 為 1 到 30，值 V 為 -32768 到 32767，單位 0.1 毫歐）",
                        "' is not K=V with a cell K from 1 to 30 and a value V from -32768 to 32767 (0.1 milliohm)");
        return std::nullopt;
      }
      changes[static_cast<int>(*cell)] = *value;
    }
  }
  return changes;
}

// The resistance texts in the language of the run, the window's wording.
std::string ResistanceText(const CliContext& ctx, bool read, bool done) {
  const ResistanceOutcome outcome = done ? ResistanceOutcome::kDone : ResistanceOutcome::kFailed;
  return (read ? ReadResistancesMessage(outcome, ctx.lang) : WriteResistancesMessage(outcome, ctx.lang)).text;
}

// Runs one read or write on a fresh line; prints the failure and returns
// false when it did not succeed.
bool Exchange(CliContext& ctx, bool read, ResistanceTable& cells, int& received, int& status) {
  std::unique_ptr<SerialLine> line = ctx.makePort();
  const PortClaim claim = PortClaim::TryTake();
  const ResistanceOutcome outcome =
      read ? ReadResistances(*line, ctx.settings, cells, &received) : WriteResistances(*line, ctx.settings, cells);
  if (outcome == ResistanceOutcome::kOpenFailed) {
    status = Failure(ctx, std::string(OpenFailedMessage(ctx.lang).text) + " (" + ctx.PortDevice() + ")");
    return false;
  }
  if (outcome == ResistanceOutcome::kFailed) {
    status = Failure(ctx, ResistanceText(ctx, read, false));
    return false;
  }
  return true;
}

void PrintCells(CliContext& ctx, const char* message, const ResistanceTable& cells, int received) {
  if (ctx.json) {
    // The message is one of two fixed texts; nothing in it needs escaping.
    std::fprintf(ctx.out, "{\"message\": \"%s\", \"unit\": \"0.1 mOhm\", \"received\": %d, \"cells\": [", message,
                 received);
    for (int k = 0; k < kResistanceWireCells; ++k) std::fprintf(ctx.out, k ? ", %d" : "%d", cells[k]);
    std::fprintf(ctx.out, "]}\n");
    return;
  }
  std::fprintf(ctx.out, "%s\n", message);
  std::fprintf(ctx.out, "%s\n", ctx.T("内阻值 (0.1 mΩ):", "內阻值 (0.1 mΩ):", "Internal resistance (0.1 mOhm):"));
  for (int k = 0; k < kResistanceWireCells; ++k) std::fprintf(ctx.out, "Cell%-3d %6d\n", k + 1, cells[k]);
}

void WarnPartialReply(CliContext& ctx, int received) {
  std::fprintf(ctx.err, "bmsctl: %s %d\n",
               ctx.T("BMS只回复了部分电芯的内阻，其余显示为0；回复的电芯数:",
                     "BMS只回覆了部分電芯的內阻，其餘顯示為0；回覆的電芯數:",
                     "the BMS sent the resistances of fewer than 30 cells; the others are shown as 0. Cells sent:"),
               received);
}

int RunResist(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  if (!args.Unknown({}).empty()) return UnknownOption(ctx, args.Unknown({}).front());
  const auto& words = args.Positional();
  if (!words.empty() && words[0] != "read" && words[0] != "write")
    return UsageError(ctx, UnknownSubcommand(ctx, words[0], {"read", "write"}));
  const bool read = words.size() == 1 && words[0] == "read";
  const bool write = words.size() >= 2 && words[0] == "write";
  if (!read && !write) return UsageError(ctx, UsageLine(ctx, "resist read | resist write LIST | resist write K=V..."));

  ResistanceTable cells{};
  std::optional<CellChanges> changes;
  if (write) {
    const std::vector<std::string> items(words.begin() + 1, words.end());
    const bool pairs = std::any_of(items.begin(), items.end(),
                                   [](const std::string& item) { return item.find('=') != std::string::npos; });
    std::string problem;
    if (pairs) {
      changes = ParsePairs(ctx, items, problem);
      if (!changes) return UsageError(ctx, problem);
    } else {
      if (items.size() != 1)
        return UsageError(ctx,
                          ctx.T("LIST 是一个以逗号分隔的词（不能有空格）", "LIST 是一個以逗號分隔的詞（不能有空格）",
                                "LIST is one word of comma-separated values (no blanks)"));
      auto parsed = ParseList(ctx, items[0], problem);
      if (!parsed) return UsageError(ctx, problem);
      cells = *parsed;
    }
  }
  if (ctx.PortDevice().empty()) return NoPortFailure(ctx);

  int received = 0;
  int status = kExitOk;
  if (read || changes) {
    if (!Exchange(ctx, true, cells, received, status)) return status;
  }
  if (read) {
    PrintCells(ctx, ResistanceText(ctx, true, true).c_str(), cells, received);
    if (received < kResistanceWireCells) WarnPartialReply(ctx, received);
    return kExitOk;
  }
  if (changes) {
    // Writing back cells the BMS did not send would overwrite them with 0.
    if (received < kResistanceWireCells) {
      WarnPartialReply(ctx, received);
      return Failure(ctx, ctx.T("内阻表不完整，未写入；请用完整的列表写入全部30节",
                                "內阻表不完整，未寫入；請用完整的列表寫入全部30節",
                                "the table is incomplete, so nothing was written; write all 30 cells with a LIST"));
    }
    for (const auto& [cell, value] : *changes) cells[cell - 1] = value;
  }
  if (!Exchange(ctx, false, cells, received, status)) return status;
  const std::string done = ResistanceText(ctx, false, true);
  std::fprintf(ctx.out, ctx.json ? "{\"message\": \"%s\"}\n" : "%s\n", done.c_str());
  return kExitOk;
}

const bool registered = RegisterCommand(
    {"resist", "read or write the cells' internal resistances (resist read, resist write LIST)", kUsage, RunResist});

}  // namespace
