#pragma once
// Why an exchange with the BMS failed, in words: the cause and what to do
// next, in each of the three languages.  bmsctl prints them after its fixed
// failure texts; the window shows them as the second line of its message
// boxes and as the tooltip of the link field.
#include <cstdint>
#include <string>

#include "link/byte_link.h"

struct LinkProblem {
  LineError line;                                  // the port's own failure, if any
  ReplyOutcome outcome = ReplyOutcome::kAnswered;  // how the last transaction ended

  // True when there is something to explain.
  bool Known() const { return line.fault != LineFault::kNone || outcome != ReplyOutcome::kAnswered; }
};

// The port's failure, else how the last transaction ended.
LinkProblem ProblemOf(const SerialLine& line);

// Where the hint will be read: bmsctl names its options, the window its
// dialogs.
enum class HintFor : uint8_t { kCommandLine, kWindow };

// A stable machine name for --json ("permission-denied", "no-reply", ...);
// empty when nothing is known.
const char* CauseKey(const LinkProblem& problem);
// The cause in words alone: "permission denied".
std::string CauseWords(uint8_t lang, const LinkProblem& problem);
// The cause in words, followed by the system's own text in brackets when
// the port failed: "permission denied (Permission denied)".
std::string CauseText(uint8_t lang, const LinkProblem& problem);
// What to do about it.  `baudRate` is the rate in use, for the rate to try.
std::string NextStepText(uint8_t lang, const LinkProblem& problem, int baudRate, HintFor where);
