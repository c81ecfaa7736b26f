// SerialPort over the Win32 communications API in overlapped mode.  The
// driver's time-outs end every read and write, so each call waits on its
// event without a limit of its own.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_name.h"
#include "platform/file_path.h"
#include "platform/serial_port.h"

namespace {

// The system's own words for an error code, without the trailing line break.
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = length ? Utf8FromWide(std::wstring_view(text, length)) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

// A COM port that another program holds answers "access denied".
LineError ErrorFromCode(DWORD code) {
  LineFault fault = LineFault::kIoError;
  // clang-format off
  switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: fault = LineFault::kNoSuchDevice; break;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_BUSY: fault = LineFault::kBusy; break;
    case ERROR_INVALID_FUNCTION: case ERROR_NOT_SUPPORTED: fault = LineFault::kNotSerial; break;
    case ERROR_INVALID_PARAMETER: fault = LineFault::kUnsupportedSetting; break;
    case ERROR_DEVICE_NOT_CONNECTED: case ERROR_GEN_FAILURE: case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED: case ERROR_DEVICE_REMOVED: fault = LineFault::kUnplugged; break;
    default: break;
  }
  // clang-format on
  return {fault, SystemText(code)};
}

// Read and write, no sharing: a port that another program or port object
// holds fails here.
HANDLE OpenDevice(const std::string& device, LineError* error = nullptr) {
  HANDLE h = CreateFileW(WideFromUtf8(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h != INVALID_HANDLE_VALUE) return h;
  if (error) *error = ErrorFromCode(GetLastError());
  return nullptr;
}

void CloseHeld(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

}  // namespace

struct SerialPort::Impl {
  HANDLE handle = nullptr;
  OVERLAPPED readRequest{};
  OVERLAPPED writeRequest{};
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(int portNumber, int baudRate, int stopBitCode) {
  return Open(ComPortDevice(portNumber), baudRate, stopBitCode);
}

bool SerialPort::Open(const std::string& device, int baudRate, int stopBitCode) {
  if (open_) return true;
  error_ = CheckBaudRate(baudRate);
  if (error_.fault != LineFault::kNone) return false;
  Impl& p = *impl_;
  p.handle = OpenDevice(device, &error_);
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
    error_ = ErrorFromCode(GetLastError());
    Close();
    return false;
  }
  open_ = true;
  return true;
}

void SerialPort::SetParity(char letter) {
  HANDLE h = impl_->handle;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!h || !GetCommState(h, &dcb)) return;
  // clang-format off
  switch (letter) {
    case 'E': case 'e': dcb.Parity = EVENPARITY; break;
    case 'O': case 'o': dcb.Parity = ODDPARITY; break;
    case 'M': case 'm': dcb.Parity = MARKPARITY; break;
    case 'S': case 's': dcb.Parity = SPACEPARITY; break;
    default: dcb.Parity = NOPARITY; break;
  }
  // clang-format on
  SetCommState(h, &dcb);
}

bool SerialPort::Reconfigure(int baudRate, int stopBitCode) {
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
    if (h) error_ = baudRate > 0 ? ErrorFromCode(GetLastError()) : CheckBaudRate(baudRate);
    Close();
    return false;
  }
  open_ = true;
  return true;
}

bool SerialPort::Write(const uint8_t* data, size_t count) {
  Impl& p = *impl_;
  if (!open_ || !p.handle || count > MAXDWORD) return false;
  DWORD written = 0;
  if (WriteFile(p.handle, data, static_cast<DWORD>(count), &written, &p.writeRequest)) return written == count;
  if (GetLastError() != ERROR_IO_PENDING) {
    error_ = ErrorFromCode(GetLastError());
    return false;
  }
  // The write time-outs end a write that the line does not take.
  if (!GetOverlappedResult(p.handle, &p.writeRequest, &written, TRUE)) {
    error_ = ErrorFromCode(GetLastError());
    return false;
  }
  if (written != count) error_ = {LineFault::kIoError, "the line took no more bytes within the write time-out"};
  return written == count;
}

namespace {
// Windows ends a read at its time-out as a success with fewer bytes; Wine
// ends it as a failure with a time-out code.  Either way the line was
// quiet, which is no error.
bool IsReadTimeout(DWORD code) { return code == ERROR_TIMEOUT || code == WAIT_TIMEOUT; }
}  // namespace

size_t SerialPort::Read(uint8_t* buffer, size_t count) {
  Impl& p = *impl_;
  if (!open_ || !p.handle || count > MAXDWORD) return 0;
  DWORD got = 0;
  if (ReadFile(p.handle, buffer, static_cast<DWORD>(count), &got, &p.readRequest)) return got;
  if (GetLastError() != ERROR_IO_PENDING) {
    if (IsReadTimeout(GetLastError())) return std::min<size_t>(got, count);
    error_ = ErrorFromCode(GetLastError());
    return 0;
  }
  // The read time-outs end the read: all bytes in, the line quiet for the
  // interval time-out after a byte, or the total time-out passed.
  WaitForSingleObject(p.readRequest.hEvent, INFINITE);
  if (!GetOverlappedResult(p.handle, &p.readRequest, &got, FALSE)) {
    if (IsReadTimeout(GetLastError())) return std::min<size_t>(got, count);
    error_ = ErrorFromCode(GetLastError());
    return 0;
  }
  return got;
}

void SerialPort::DiscardInput() {
  if (impl_->handle) PurgeComm(impl_->handle, PURGE_RXCLEAR);
}

void SerialPort::Close() {
  if (impl_) {
    CloseHeld(impl_->readRequest.hEvent);
    CloseHeld(impl_->writeRequest.hEvent);
    CloseHeld(impl_->handle);
  }
  open_ = false;
}

bool SerialPort::IsOpen() const { return open_; }

Clock& SerialPort::LinkClock() { return SystemClock(); }

namespace {

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The number of a port name, "COM3" gives 3; 0 when the name is not a COM
// port in 1..256.
int ComNumberOf(std::wstring_view name) {
  if (name.size() < 4 || name.size() > 6 || _wcsnicmp(name.data(), L"COM", 3) != 0) return 0;
  int number = 0;
  for (const wchar_t c : name.substr(3)) {
    if (!iswdigit(c)) return 0;
    number = number * 10 + (c - L'0');
  }
  return number <= 256 ? number : 0;
}

// The COM numbers the system knows, in order and each once: the ports of
// its list of serial devices (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one value
// per port, its data the port's name) and the COM names among the DOS
// devices (where drivers and Wine's port links appear).  `listed` is false
// when neither list can be read.
std::vector<int> SystemComNumbers(bool* listed) {
  std::vector<int> numbers;
  *listed = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) ==
      ERROR_SUCCESS) {
    *listed = true;
    for (DWORD index = 0; index < 1024; ++index) {
      wchar_t name[256];
      DWORD nameLength = 256;
      wchar_t data[64] = {};
      DWORD type = 0, dataBytes = sizeof data - sizeof(wchar_t);  // room for a terminator
      const LONG status =
          RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS || type != REG_SZ) continue;  // too long for a port name, or not text
      if (const int number = ComNumberOf({data, wcsnlen(data, dataBytes / sizeof(wchar_t))})) numbers.push_back(number);
    }
    RegCloseKey(key);
  }
  // Every DOS device name, each ended by a zero and the list by another;
  // the buffer grows while the names do not fit.
  std::vector<wchar_t> names(16384);
  for (;;) {
    const DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length > 0) {
      *listed = true;
      size_t at = 0;
      while (at < length && names[at] != L'\0') {
        const size_t end = wcsnlen(names.data() + at, length - at);
        if (const int number = ComNumberOf({names.data() + at, end})) numbers.push_back(number);
        at += end + 1;
      }
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= (1u << 22)) break;
    names.resize(names.size() * 4);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

}  // namespace

PortSurvey SurveySerialPorts() {
  PortSurvey survey;
  // The system names the ports that exist; where it cannot say, every COM
  // number is tried.  So it is under Wine, whose lists leave out the ports
  // linked to a Unix device after the prefix started.
  bool listed = false;
  std::vector<int> numbers = SystemComNumbers(&listed);
  if (!listed || RunningUnderWine()) {
    numbers.clear();
    for (int number = 1; number <= 256; ++number) numbers.push_back(number);
  }
  for (const int number : numbers) {
    const std::string device = ComPortDevice(number);
    LineError error;
    if (HANDLE h = OpenDevice(device, &error)) {
      CloseHandle(h);
      survey.usable.push_back(device);
    } else if (error.fault == LineFault::kBusy || error.fault == LineFault::kPermissionDenied) {
      survey.unopenable.push_back({device, error});
    }
  }
  return survey;
}

std::vector<std::string> ListSerialPorts() { return SurveySerialPorts().usable; }

bool PortsAreDevicePaths() { return false; }
