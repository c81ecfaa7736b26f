#include "link/link_problem.h"

LinkProblem ProblemOf(const SerialLine& line) { return {line.LastError(), line.LastOutcome()}; }

bool FailureKeepingLine::Open(const std::string& device, int baudRate, int stopBitCode) {
  const bool ok = ForwardingLine::Open(device, baudRate, stopBitCode);
  if (!ok) Keep({LastError()});
  return ok;
}

bool FailureKeepingLine::Reconfigure(int baudRate, int stopBitCode) {
  const bool ok = ForwardingLine::Reconfigure(baudRate, stopBitCode);
  if (!ok) Keep({LastError()});
  return ok;
}

size_t FailureKeepingLine::Read(uint8_t* buffer, size_t count) {
  const size_t got = ForwardingLine::Read(buffer, count);
  OnRead(got);
  return got;
}

void FailureKeepingLine::EndTransaction(ReplyOutcome outcome) {
  ForwardingLine::EndTransaction(outcome);
  // A stop is the user's choice, not a failure to explain.
  if (outcome != ReplyOutcome::kAnswered && outcome != ReplyOutcome::kStopped) Keep(ProblemOf(*this));
}

void FailureKeepingLine::Keep(const LinkProblem& problem) {
  last_ = problem;
  OnFailure(problem);
}
