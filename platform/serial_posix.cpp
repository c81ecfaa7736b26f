// Placeholder until the termios backend lands.
#include "link/serial_port.h"

struct CSerialPort::Impl {};
CSerialPort::CSerialPort() = default;
CSerialPort::~CSerialPort() { Close(); }
void CSerialPort::CopyStateFrom(const CSerialPort& other) {
  open_ = other.open_;
  inputQueueSize_ = other.inputQueueSize_;
  outputQueueSize_ = other.outputQueueSize_;
}
bool CSerialPort::Open(const std::string&, int, int) { return false; }
void CSerialPort::SetParity(char) {}
bool CSerialPort::Reconfigure(int, int) { return false; }
bool CSerialPort::Write(const uint8_t*, size_t) { return false; }
size_t CSerialPort::Read(uint8_t*, size_t) { return 0; }
void CSerialPort::DiscardInput() {}
void CSerialPort::Close() { open_ = false; }
bool CSerialPort::IsOpen() const { return open_; }
Clock& CSerialPort::LinkClock() { return SystemClock(); }
CSerialPort::Timeouts CSerialPort::TimeoutsFor(int baudRate) {
  int q = 14400 / baudRate;
  return {q + 21, q + 1, 1000, q + 1, 20};
}
std::vector<std::string> ListSerialPorts() { return {}; }
