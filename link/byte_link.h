#pragma once
// The seam between the protocol code and a serial line.  SerialPort
// implements it over the operating system; tests implement it over a
// scripted peer with a virtual clock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/clock.h"

// Why a line failed, as far as the operating system tells it.
enum class LineFault : uint8_t {
  kNone,
  kNoSuchDevice,        // the path does not exist (adapter not plugged in, wrong name)
  kPermissionDenied,    // the user may not open the device
  kBusy,                // another program or port object holds it
  kNotSerial,           // the path exists but is no serial device
  kUnsupportedSetting,  // the driver refused the baud rate or line settings
  kIoError,             // any other failure of the operating system
  kUnplugged,           // the device went away while open
};

// A line's last failure: the kind and the operating system's own words.
struct LineError {
  LineFault fault = LineFault::kNone;
  std::string systemText;
};

// How an attempt of a register transaction ended.
enum class ReplyOutcome : uint8_t {
  kAnswered,       // a valid reply to our register
  kStopped,        // a stop was requested
  kWriteFailed,    // the line refused the request
  kNoReply,        // nothing came before the deadline
  kShortReply,     // the reply stopped short before the deadline
  kTooLong,        // a block reply announced more than 100 data bytes
  kRefused,        // status bit 7: the BMS refused the request
  kBadChecksum,    // a whole reply whose checksum does not match
  kOtherRegister,  // only replies for other registers (or noise) came
  kEchoed,         // our own request came back (a loopback or an echoing adapter)
};

// How a register transaction ended; true when the BMS answered.
struct TransactionResult {
  ReplyOutcome outcome = ReplyOutcome::kAnswered;
  constexpr operator bool() const { return outcome == ReplyOutcome::kAnswered; }  // NOLINT: used as a success flag
};

// Bytes in and out, with the port's time-out rules.
class ByteLink {
 public:
  virtual ~ByteLink() = default;
  // True when all `count` bytes were written.
  virtual bool Write(const uint8_t* data, size_t count) = 0;
  // Returns what has arrived, 0..count.  Waits at most the total time-out
  // (q + 1) x count + 1000 ms with q = 14400 / baud; once a byte has come,
  // returns when the line stays quiet for the interval time-out q + 21 ms.
  // Never waits for a whole frame.
  virtual size_t Read(uint8_t* buffer, size_t count) = 0;
  // Drops whatever is waiting in the input buffer.
  virtual void DiscardInput() = 0;
  // The clock that times this link's waits.
  virtual Clock& LinkClock() = 0;

  // Each transaction ends by telling its link how it went: its most telling
  // attempt (silence on a later attempt does not hide an earlier refusal or
  // echo).  Wrappers that watch failures override it.
  virtual void EndTransaction(ReplyOutcome outcome) { lastOutcome_ = outcome; }
  // How the last transaction on this link ended.
  ReplyOutcome LastOutcome() const { return lastOutcome_; }

 private:
  ReplyOutcome lastOutcome_ = ReplyOutcome::kAnswered;
};

// A line that a job opens, configures and closes itself.
class SerialLine : public ByteLink {
 public:
  // `device` is a device path ("/dev/ttyUSB0", "\\.\COM3"); the stop-bit code
  // is 0 = one, 1 = one and a half, 2 = two.  True at once when already open.
  virtual bool Open(const std::string& device, int baudRate, int stopBitCode) = 0;
  // 'E' even, 'O' odd, 'M' mark, 'S' space (any case), anything else none.
  virtual void SetParity(char letter) = 0;
  // Baud rate, 8 data bits, no parity and the stop-bit code; closes the line
  // and returns false when the settings are refused.
  virtual bool Reconfigure(int baudRate, int stopBitCode) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Why the last Open, Reconfigure, Read or Write failed; a successful Open
  // clears it.
  virtual LineError LastError() const { return {}; }
};

// Makes a closed line for one job: the serial port, or a test's double.
using LineFactory = std::function<std::unique_ptr<SerialLine>()>;
