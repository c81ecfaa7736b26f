#pragma once
// Why an exchange with the BMS failed, in words: the cause and what to do
// next, in each of the three languages.  bmsctl prints them after its fixed
// failure texts; the window shows them as the second line of its message
// boxes and as the tooltip of the link field.
#include <cstdint>
#include <string>

#include "link/link_problem.h"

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
// The cause and, on the next line, what to do; empty when nothing is known.
// The window puts it under the fixed text of a message box and into the
// link field's tooltip.
std::string ProblemLines(uint8_t lang, const LinkProblem& problem, int baudRate, HintFor where);
