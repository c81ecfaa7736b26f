#pragma once
// The parameter read and write sequences.  Each opens a line of its own,
// checks the BMS's AFE family, brackets its transfers with factory mode,
// reports its progress by step number and returns a result; it shows no
// message, so the caller words one on its own thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/afe_type.h"
#include "base/problem_text.h"
#include "base/serial_settings.h"
#include "link/byte_link.h"
#include "params/param_set.h"

enum class ParamJobResult {
  kSuccess,
  kFailed,        // a mandatory transaction failed (or factory mode was refused)
  kChipMismatch,  // register 0x00 named another AFE family, or stayed silent for AfeType 1..5
  kPortFailed,    // the line could not be opened
};

// Called with each step number as the sequence advances.  A progress bar has
// the range 0..kParamProgressMax; steps beyond it show a full bar.
using ParamProgress = std::function<void(int step)>;
constexpr int kParamProgressMax = 50;

// Set after every successful write; the parameter page clears it when it
// has advanced the serial-number suffixes.
extern std::atomic<bool> WriteCompleted;

// Register 0x00 against the chosen AFE family.  A BMS that does not answer
// counts as AfeType 0; for the other families a silent BMS is asked once more.
// `reported` gets the code the BMS named, or kAfeNotReported.
constexpr int kAfeNotReported = -1;
bool ChipCheck(ByteLink& line, uint8_t afe, int* reported = nullptr);
// What the BMS said about its family after a mismatch, and the choice that
// fits it: "the BMS reports AFE family 3 (AFE_SH309); use --afe 3".
std::string ChipMismatchCause(uint8_t lang, int reportedAfe, HintFor where);
// The heading of that message: "芯片选择不对！请重试".
const char* ChipMismatchHeading(uint8_t lang);

// Reads the whole set into `params` (cleared first once the line is open).
// After a failure the fields read so far stay and the rest are 0.
// `reportedAfe` gets the family the BMS named (see ChipCheck).
ParamJobResult ReadParamsWorker(SerialLine& line, const SerialSettings& settings, uint8_t afe, ParamSet& params,
                                const ParamProgress& progress, int* reportedAfe = nullptr);
// How far a write got, so that a failure can say so.
struct ParamWriteReport {
  int registersWritten = 0;        // registers the BMS confirmed (words and texts)
  int failedRegister = -1;         // the mandatory register that was not confirmed
  bool exitCodeSent = false;       // the exit code went out
  bool exitCodeConfirmed = false;  // and the BMS confirmed it
};

// Writes the whole set; sets WriteCompleted on success.  A failure after
// factory mode was entered sends no exit code.
ParamJobResult WriteParamsWorker(SerialLine& line, const SerialSettings& settings, uint8_t afe, const ParamSet& params,
                                 const ParamProgress& progress, ParamWriteReport* report = nullptr,
                                 int* reportedAfe = nullptr);
// "16 registers written, register 0x20 failed; the exit code was not sent,
// so the BMS is still in factory mode", in `lang`.
std::string DescribeWriteReport(const ParamWriteReport& report, uint8_t lang);

// What a worker thread needs: copies, so that nothing is shared with the
// thread that started it.
struct ParamJob {
  SerialSettings settings;
  uint8_t afe = 0;
  LineFactory makePort;    // a closed line
  ParamProgress progress;  // called on the worker thread
};

// Why a sequence failed, for its message.
struct ParamFailure {
  LinkProblem problem;                // the line's last failure, when known
  int reportedAfe = kAfeNotReported;  // the family the BMS named in register 0x00
};

// Start a sequence on the current-worker thread when the line is free:
// claims it, runs, closes the line, releases the claim and then calls `done`
// on the worker thread with the result and, after a
// failure, what is known of its cause.  False (nothing started) while the
// port is held.
bool StartReadParamsWorker(ParamJob job,
                           std::function<void(ParamJobResult, const ParamSet&, const ParamFailure&)> done);
bool StartWriteParamsWorker(ParamJob job, ParamSet params,
                            std::function<void(ParamJobResult, const ParamWriteReport&, const ParamFailure&)> done);
