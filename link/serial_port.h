#pragma once
// One serial port, opened exclusively for one operation and closed at its
// end.  The POSIX backend (termios) lives in platform/serial_posix.cpp, the
// Windows backend (overlapped I/O) in platform/serial_win32.cpp.
#include <memory>
#include <string>
#include <vector>

#include "link/byte_link.h"

class CSerialPort : public SerialLine {
 public:
  CSerialPort();
  ~CSerialPort() override;
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Takes the open flag and queue sizes of another, closed object.
  void CopyStateFrom(const CSerialPort& other);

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
  Clock& LinkClock() override;

  int InputQueueSize() const { return inputQueueSize_; }
  int OutputQueueSize() const { return outputQueueSize_; }
  void SetQueueSizes(int input, int output) { inputQueueSize_ = input; outputQueueSize_ = output; }

  // Read time-outs for a baud rate: q = 14400 / baud.
  struct Timeouts {
    int intervalMs;        // q + 21
    int totalPerByteMs;    // q + 1
    int totalConstantMs;   // 1000
    int writePerByteMs;    // q + 1
    int writeConstantMs;   // 20
  };
  static Timeouts TimeoutsFor(int baudRate);

 private:
  struct Impl;  // the operating system's handles
  std::unique_ptr<Impl> impl_;
  bool open_ = false;
  int inputQueueSize_ = 4096;
  int outputQueueSize_ = 4096;
};

// The serial devices that can be opened right now (each is opened and
// closed at once): /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS* (and /dev/cu.* on
// macOS); on Windows "\\.\COM1" to "\\.\COM256".
std::vector<std::string> ListSerialPorts();
