// CSerialPort over the Win32 communications API in overlapped mode.  The
// driver's time-outs end every read and write, so each call waits on its
// event without a limit of its own.
#include <windows.h>

#include "link/port_name.h"
#include "link/serial_port.h"
#include "platform/file_path.h"

namespace {

// Read and write, no sharing: a port that another program or port object
// holds fails here.
HANDLE OpenDevice(const std::string& device) {
  HANDLE h = CreateFileW(WideFromUtf8(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void CloseHeld(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

}  // namespace

struct CSerialPort::Impl {
  HANDLE handle = nullptr;
  OVERLAPPED readRequest{};
  OVERLAPPED writeRequest{};
};

CSerialPort::CSerialPort() : impl_(std::make_unique<Impl>()) {}

CSerialPort::~CSerialPort() { Close(); }

bool CSerialPort::Open(int portNumber, int baudRate, int stopBitCode) {
  return Open(ComPortDevice(portNumber), baudRate, stopBitCode);
}

bool CSerialPort::Open(const std::string& device, int baudRate, int stopBitCode) {
  if (open_) return true;
  // A hand-edited settings file can hold 0 or a negative rate; there is no
  // line speed to derive the time-outs from.
  if (baudRate <= 0) return false;
  Impl& p = *impl_;
  p.handle = OpenDevice(device);
  if (!p.handle) return false;

  p.readRequest = OVERLAPPED{};
  p.writeRequest = OVERLAPPED{};
  p.readRequest.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  p.writeRequest.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  const Timeouts t = TimeoutsFor(baudRate);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = static_cast<DWORD>(t.intervalMs);
  timeouts.ReadTotalTimeoutMultiplier = static_cast<DWORD>(t.totalPerByteMs);
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(t.totalConstantMs);
  timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>(t.writePerByteMs);
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(t.writeConstantMs);

  bool ok = SetupComm(p.handle, static_cast<DWORD>(inputQueueSize_), static_cast<DWORD>(outputQueueSize_)) &&
            SetCommTimeouts(p.handle, &timeouts);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ok = ok && GetCommState(p.handle, &dcb);
  if (ok) {
    // Always 8 data bits, whatever the stored data-bit setting says; parity,
    // DTR, XON/XOFF and the error characters stay as the driver has them.
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = 8;
    dcb.StopBits = static_cast<BYTE>(stopBitCode);  // 0 one, 1 one and a half, 2 two
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // Nothing waits on these events; the mask is set as the drivers expect.
    SetCommMask(p.handle, EV_TXEMPTY);
    SetCommMask(p.handle, EV_RXCHAR | EV_CTS | EV_TXEMPTY);
    PurgeComm(p.handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    ok = SetCommState(p.handle, &dcb);
  }
  if (!ok || !p.readRequest.hEvent || !p.writeRequest.hEvent) {
    Close();
    return false;
  }
  open_ = true;
  return true;
}

void CSerialPort::SetParity(char letter) {
  HANDLE h = impl_->handle;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!h || !GetCommState(h, &dcb)) return;
  switch (letter) {
    case 'E': case 'e': dcb.Parity = EVENPARITY; break;
    case 'O': case 'o': dcb.Parity = ODDPARITY; break;
    case 'M': case 'm': dcb.Parity = MARKPARITY; break;
    case 'S': case 's': dcb.Parity = SPACEPARITY; break;
    default: dcb.Parity = NOPARITY; break;
  }
  SetCommState(h, &dcb);
}

bool CSerialPort::Reconfigure(int baudRate, int stopBitCode) {
  HANDLE h = impl_->handle;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool ok = h && baudRate > 0 && GetCommState(h, &dcb);
  if (ok) {
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = static_cast<BYTE>(stopBitCode);
    ok = SetCommState(h, &dcb);
  }
  if (!ok) {
    Close();
    return false;
  }
  open_ = true;
  return true;
}

bool CSerialPort::Write(const uint8_t* data, size_t count) {
  Impl& p = *impl_;
  if (!open_ || !p.handle || count > MAXDWORD) return false;
  DWORD written = 0;
  if (WriteFile(p.handle, data, static_cast<DWORD>(count), &written, &p.writeRequest))
    return written == count;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  // The write time-outs end a write that the line does not take.
  return GetOverlappedResult(p.handle, &p.writeRequest, &written, TRUE) && written == count;
}

size_t CSerialPort::Read(uint8_t* buffer, size_t count) {
  Impl& p = *impl_;
  if (!open_ || !p.handle || count > MAXDWORD) return 0;
  DWORD got = 0;
  if (ReadFile(p.handle, buffer, static_cast<DWORD>(count), &got, &p.readRequest)) return got;
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  // The read time-outs end the read: all bytes in, the line quiet for the
  // interval time-out after a byte, or the total time-out passed.
  WaitForSingleObject(p.readRequest.hEvent, INFINITE);
  if (!GetOverlappedResult(p.handle, &p.readRequest, &got, FALSE)) return 0;
  return got;
}

void CSerialPort::DiscardInput() {
  if (impl_->handle) PurgeComm(impl_->handle, PURGE_RXCLEAR);
}

void CSerialPort::Close() {
  if (impl_) {
    CloseHeld(impl_->readRequest.hEvent);
    CloseHeld(impl_->writeRequest.hEvent);
    CloseHeld(impl_->handle);
  }
  open_ = false;
}

bool CSerialPort::IsOpen() const { return open_; }

Clock& CSerialPort::LinkClock() { return SystemClock(); }

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports;
  for (int number = 1; number <= 256; ++number) {
    const std::string device = ComPortDevice(number);
    if (HANDLE h = OpenDevice(device)) {
      CloseHandle(h);
      ports.push_back(device);
    }
  }
  return ports;
}
