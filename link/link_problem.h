#pragma once
// Why an exchange with the BMS failed: the port's own failure or how the
// last transaction ended (base/problem_text.h puts it into words), and the
// line wrapper that keeps the failure that ended a job.
#include <cstdint>
#include <string>

#include "link/byte_link.h"
#include "link/forwarding_line.h"

struct LinkProblem {
  LineError line;                                  // the port's own failure, if any
  ReplyOutcome outcome = ReplyOutcome::kAnswered;  // how the last transaction ended

  // True when there is something to explain.
  bool Known() const { return line.fault != LineFault::kNone || outcome != ReplyOutcome::kAnswered; }
};

// The port's failure, else how the last transaction ended.
LinkProblem ProblemOf(const SerialLine& line);

// Wraps a line and keeps its last failure: an open or reconfiguration the
// operating system refused, or a transaction that ended without an answer.
// A job goes on after a failed step (a parameter read still leaves factory
// mode), so by its end the line's own last outcome may be an answer again;
// this keeps the failure that made the job fail.
class FailureKeepingLine : public ForwardingLine {
 public:
  using ForwardingLine::ForwardingLine;

  bool Open(const std::string& device, int baudRate, int stopBitCode) override;
  bool Reconfigure(int baudRate, int stopBitCode) override;
  size_t Read(uint8_t* buffer, size_t count) override;
  void EndTransaction(ReplyOutcome outcome) override;

  // The last failure; empty when everything went through.
  LinkProblem LastFailure() const { return last_; }

 protected:
  // Called with each failure as it is kept.
  virtual void OnFailure(const LinkProblem&) {}
  // Called after each read with the number of bytes that came.
  virtual void OnRead(size_t) {}

 private:
  void Keep(const LinkProblem& problem);

  LinkProblem last_;
};
