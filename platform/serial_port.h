#pragma once
// One serial port, opened exclusively for one operation and closed at its
// end.  The POSIX backend (termios) lives in platform/serial_port_posix.cpp, the
// Windows backend (overlapped I/O) in platform/serial_port_win32.cpp.
//
// Open fails for a baud rate of 0 or below, for a rate the driver refuses and
// for a port that another port object or program holds.  A line is always
// 8 data bits with RTS on and no hardware flow control; callers set the
// parity with SetParity after Open.
#include <memory>
#include <string>
#include <vector>

#include "link/byte_link.h"

class SerialPort : public SerialLine {
 public:
  SerialPort();
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Takes the open flag and queue sizes of another, closed object.
  void CopyStateFrom(const SerialPort& other) {
    open_ = other.open_;
    inputQueueSize_ = other.inputQueueSize_;
    outputQueueSize_ = other.outputQueueSize_;
  }

  bool Open(const std::string& device, int baudRate, int stopBitCode) override;
#ifdef _WIN32
  // Windows: the COM number (1 = COM1) gives the device "\\.\COM%d".
  bool Open(int portNumber, int baudRate, int stopBitCode);
#endif
  void SetParity(char letter) override;
  bool Reconfigure(int baudRate, int stopBitCode) override;
  bool Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* buffer, size_t count) override;
  void DiscardInput() override;
  void Close() override;
  bool IsOpen() const override;
  LineError LastError() const override { return error_; }
  Clock& LinkClock() override;

  int InputQueueSize() const { return inputQueueSize_; }
  int OutputQueueSize() const { return outputQueueSize_; }
  void SetQueueSizes(int input, int output) {
    inputQueueSize_ = input;
    outputQueueSize_ = output;
  }

  // Read and write time-outs for a baud rate: q = 14400 / baud.  Open sets
  // them; Reconfigure keeps those of Open.
  struct Timeouts {
    int intervalMs;       // q + 21: longest quiet gap once a byte has come
    int totalPerByteMs;   // q + 1
    int totalConstantMs;  // 1000
    int writePerByteMs;   // q + 1
    int writeConstantMs;  // 20
  };
  static Timeouts TimeoutsFor(int baudRate) {
    const int q = baudRate > 0 ? 14400 / baudRate : 0;  // Open refuses rates <= 0
    return {q + 21, q + 1, 1000, q + 1, 20};
  }

 private:
  struct Impl;  // the operating system's handles
  std::unique_ptr<Impl> impl_;
  LineError error_;
  bool open_ = false;
  int inputQueueSize_ = 4096;
  int outputQueueSize_ = 4096;
};

// True where a port is a device path that a person may type and the settings
// keep (POSIX); false where ports are COM numbers alone (Windows).
bool PortsAreDevicePaths();

// Why no line can run at `baudRate` (0 or below, as a hand-edited settings
// file can hold: there is no line speed to derive the time-outs from); no
// fault for a rate worth handing to the driver.  Both backends check with it.
LineError CheckBaudRate(int baudRate);

// The serial devices that can be opened right now (each is opened and
// closed at once): /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS* (and /dev/cu.* on
// macOS); on Windows the COM ports the system lists (its serial devices and
// DOS device names, "\\.\COM3"), or COM1 to COM256 where it cannot say.
std::vector<std::string> ListSerialPorts();

// A device that exists but could not be opened, and why.
struct UnopenablePort {
  std::string device;
  LineError error;
};
// Every serial device the probe found, split into those that open and
// those that exist but do not (held, no permission).  Devices that are not
// serial lines at all (a /dev/ttyS* node without a UART behind it) are in
// neither list.
struct PortSurvey {
  std::vector<std::string> usable;
  std::vector<UnopenablePort> unopenable;
};
PortSurvey SurveySerialPorts();
