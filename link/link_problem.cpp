#include "link/link_problem.h"

LinkProblem ProblemOf(const SerialLine& line) { return {line.LastError(), line.LastOutcome()}; }

namespace {
bool Failed(ReplyOutcome outcome) { return outcome != ReplyOutcome::kAnswered && outcome != ReplyOutcome::kStopped; }
}  // namespace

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

void FailureKeepingLine::Close() {
  NoteFailure();
  ForwardingLine::Close();
}

bool FailureKeepingLine::Write(const uint8_t* data, size_t count) {
  NoteFailure();
  return ForwardingLine::Write(data, count);
}

size_t FailureKeepingLine::Read(uint8_t* buffer, size_t count) {
  const size_t got = ForwardingLine::Read(buffer, count);
  OnRead(got);
  return got;
}

LinkProblem FailureKeepingLine::LastFailure() const { return Failed(LastOutcome()) ? ProblemOf(*this) : last_; }

void FailureKeepingLine::NoteFailure() {
  if (!Failed(LastOutcome())) return;
  Keep(ProblemOf(*this));
  SetLastOutcome(ReplyOutcome::kAnswered);
}

void FailureKeepingLine::Keep(const LinkProblem& problem) {
  last_ = problem;
  OnFailure(problem);
}
