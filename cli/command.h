#pragma once
// The bmsctl command table and what every command receives.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/afe_type.h"
#include "base/lang.h"
#include "base/serial_settings.h"
#include "cli/global_options.h"
#include "link/byte_link.h"
#include "link/link_problem.h"

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// What the lines of one run saw, shared with the worker threads that use them.
struct LineWatch {
  std::mutex mutex;
  LinkProblem lastFailure;                 // under mutex: the last open or transaction that failed
  std::atomic<bool> silenceNotice{false};  // say once when the BMS does not answer
  std::atomic<bool> silenceTold{false};
};

struct CliContext {
  SerialSettings settings;        // from the settings file, then -p/-b/--parity/--rtc
  std::string configPath;         // the settings file in use
  uint8_t lang = kLangEnglish;    // --lang; also stored in UiLanguage
  uint8_t afe = 0;                // --afe; also stored in AfeType
  bool json = false;              // --json
  bool trace = false;             // --trace
  std::string command;            // the command's name, for the help it points to
  std::vector<std::string> args;  // what follows the command name, globals removed
  std::shared_ptr<LineWatch> watch = std::make_shared<LineWatch>();
  bool causeShown = false;  // a failure message has already told the cause
  FILE* out = stdout;
  FILE* err = stderr;

  // A closed line for the configured port (wrapped by the frame tracer when
  // --trace is on).  Tests of the commands substitute their own.
  LineFactory makePort;
  // The device the line will open; empty when no port is configured.
  std::string PortDevice() const;

  // Pick one of three wordings by --lang.
  const char* T(const char* simplified, const char* traditional, const char* english) const {
    return Pick(lang, simplified, traditional, english);
  }
};

struct CommandSpec {
  std::string name;     // "status", "params", ...
  std::string summary;  // one line for `bmsctl --help`
  std::string usage;    // the command's --help text
  std::function<int(CliContext&)> run;
};

// Called from a static initialiser in each cmd_*.cpp file.
bool RegisterCommand(CommandSpec spec);
const std::vector<CommandSpec>& Commands();

// Prints "bmsctl: <message>" on standard error and returns kExitUsage.
int UsageError(CliContext& ctx, const std::string& message);
// Prints "bmsctl: <message>" on standard error and returns kExitFailure.
int Failure(CliContext& ctx, const std::string& message);

// Prints the no-port message and returns kExitFailure (no port configured).
int NoPortFailure(CliContext& ctx);

// Prints "bmsctl: <text>: <device>", then the cause and what to do next when
// `problem` names one, and returns kExitFailure.
int LinkFailure(CliContext& ctx, const std::string& text, const std::string& device, const LinkProblem& problem);

// The cause as JSON members for --json output: `"cause": "busy", "causeText":
// "...", "hint": "..."`; empty when nothing is known.
std::string ProblemJsonMembers(const CliContext& ctx, const LinkProblem& problem);

// Wraps the lines that ctx.makePort makes so that ctx.watch learns how they
// failed; done once, before the command runs.
void WatchLines(CliContext& ctx);
// From now on the first read of the run that times out before the BMS has
// said anything prints one notice on standard error, so that the long wait
// for a silent BMS does not look like a hang.
void AddSilenceNotice(CliContext& ctx);
// After a failed command that has not told a cause: the cause and what to
// do, from what the lines saw.
void TellLastCause(CliContext& ctx);

// Opens the configured port with the stored baud rate, stop bits and parity.
// On failure prints what failed and what to try, and returns nullptr.
std::unique_ptr<SerialLine> OpenConfiguredPort(CliContext& ctx);

// "; did you mean X?" for the entry of `known` nearest to `word` when it is
// a near miss; empty otherwise.
std::string DidYouMean(CliContext& ctx, const std::string& word, const std::vector<std::string>& known);
// Prints "unknown option X" with a did-you-mean among `known` plus the global
// options, and returns kExitUsage.
int UnknownOption(CliContext& ctx, const std::string& option, std::vector<std::string> known = {});

// Parses an unsigned number in decimal or 0x-hex; nullopt when it is not one
// or lies above `max`.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long max);

// Texts shared by the commands' usage errors, in the language of the run.
// "option X needs a value"; returns kExitUsage.
int MissingValueError(CliContext& ctx, const std::string& option);
// "usage: bmsctl <synopsis> (see bmsctl <command> --help)", for the command
// that runs.
std::string UsageLine(const CliContext& ctx, const std::string& synopsis);
// "unknown <command> command 'word'; did you mean X? (bmsctl <command> --help)"
// with the nearest of `words`, the running command's own sub-commands.
std::string UnknownSubcommand(CliContext& ctx, const std::string& word, const std::vector<std::string>& words);
