#pragma once
// Why an exchange with the BMS failed, in words: the cause and what to do
// next, in each of the three languages.  bmsctl prints them after its fixed
// failure texts; the window shows them as the second line of its message
// boxes and as the tooltip of the link field.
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
  void Close() override;
  // Every attempt begins with a write: the transaction before it has ended.
  bool Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* buffer, size_t count) override;

  // The last failure, including a transaction that has just failed; empty
  // when everything went through.
  LinkProblem LastFailure() const;

 protected:
  // Keeps the outcome of a transaction that has failed, once.  A wrapper
  // that reports failures elsewhere calls it from its destructor too.
  void NoteFailure();
  // Called with each failure as it is kept.
  virtual void OnFailure(const LinkProblem&) {}
  // Called after each read with the number of bytes that came.
  virtual void OnRead(size_t) {}

 private:
  void Keep(const LinkProblem& problem);

  LinkProblem last_;
};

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
