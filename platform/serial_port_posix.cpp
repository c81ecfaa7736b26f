// SerialPort over termios: any terminal device path (USB adapters, on-board
// UARTs, pseudo-terminals).  The descriptor is non-blocking; every wait is a
// poll() with a time-out, so the thread sleeps in the kernel between bytes.
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/serial_port.h"

#if defined(__linux__) && defined(TCGETS2)
// The kernel's termios with explicit speeds, for rates that have no B
// constant (14400 among them).  Declared here because <asm/termbits.h>
// clashes with <termios.h>; TCGETS2/TCSETS2 name this struct.
struct termios2 {
  tcflag_t c_iflag;
  tcflag_t c_oflag;
  tcflag_t c_cflag;
  tcflag_t c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed;
  speed_t c_ospeed;
};
#define BMS_HAVE_TERMIOS2 1
constexpr tcflag_t kBaudOther = 0010000;  // BOTHER: the speed is in c_ospeed
#endif

namespace {

using Steady = std::chrono::steady_clock;

struct Rate {
  int baud;
  speed_t code;
};

constexpr Rate kRates[] = {
    {50, B50},           {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},         {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},       {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
};

const Rate* FindRate(int baud) {
  for (const Rate& r : kRates)
    if (r.baud == baud) return &r;
  return nullptr;
}

// Milliseconds from now until `end`, rounded up so that a poll() never wakes
// just before the deadline; 0 once it has passed.
int MsUntil(Steady::time_point end) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Steady::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// Raw 8-bit line: no echo, no line editing, no signals, no character
// translation, no software or hardware flow control, receiver on, modem
// control lines ignored.  Parity stays as it was; SetParity sets it.
void MakeRaw(termios& tio, int stopBitCode) {
  tio.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
#ifdef CRTSCTS
  tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
  // Code 2 is two stop bits.  Code 1 asks for one and a half, which termios
  // cannot express; two is the nearest setting that still frames the byte.
  if (stopBitCode != 0) tio.c_cflag |= CSTOPB;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
}

// Writes the settings with `baud`, then reads them back: tcsetattr reports
// success when any part was taken, so the speed is checked.
bool ApplyLine(int fd, termios tio, int baud) {
  if (const Rate* rate = FindRate(baud)) {
    if (cfsetispeed(&tio, rate->code) != 0 || cfsetospeed(&tio, rate->code) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    termios check{};
    return tcgetattr(fd, &check) == 0 && cfgetospeed(&check) == rate->code;
  }
#ifdef BMS_HAVE_TERMIOS2
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
  termios2 tio2{};
  if (ioctl(fd, TCGETS2, &tio2) != 0) return false;
  tio2.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << 16));  // output and input speed codes
  tio2.c_cflag |= kBaudOther | (kBaudOther << 16);
  tio2.c_ispeed = tio2.c_ospeed = static_cast<speed_t>(baud);
  if (ioctl(fd, TCSETS2, &tio2) != 0) return false;
  termios2 check{};
  if (ioctl(fd, TCGETS2, &check) != 0) return false;
  // The driver picks the nearest rate its clock divider allows; accept it
  // within 2 %, the tolerance of a UART frame.
  const long got = static_cast<long>(check.c_ospeed);
  return std::labs(got - baud) * 50 <= baud;
#else
  return false;
#endif
}

LineError ErrorFromErrno(int code) {
  LineFault fault = LineFault::kIoError;
  // clang-format off
  switch (code) {
    case ENOENT: case ENOTDIR: fault = LineFault::kNoSuchDevice; break;
    case EACCES: case EPERM: case EROFS: fault = LineFault::kPermissionDenied; break;
    case EBUSY: case EWOULDBLOCK: fault = LineFault::kBusy; code = EBUSY; break;  // flock's "would block" is a holder
    case ENOTTY: case EISDIR: fault = LineFault::kNotSerial; break;
    case ENXIO: case ENODEV: case EIO: fault = LineFault::kUnplugged; break;
    default: break;
  }
  // clang-format on
  return {fault, std::error_code(code, std::generic_category()).message()};
}

// Opens the device without waiting for carrier and takes both locks:
// flock() keeps out every program that also locks (root included), and
// TIOCEXCL makes the kernel refuse any further open by other users.
// Returns -1 and says why when the device is missing, is not a terminal, or
// is held.
int OpenExclusive(const std::string& device, bool markExclusive, LineError& error) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = ErrorFromErrno(errno);
    // A device node without hardware behind it (a /dev/ttyS* without a UART)
    // is no serial line, not an unplugged one.
    if (error.fault == LineFault::kUnplugged) error.fault = LineFault::kNoSuchDevice;
    return -1;
  }
  termios tio{};
  int code = 0;
  if (!isatty(fd)) code = ENOTTY;
  else if (tcgetattr(fd, &tio) != 0) code = errno;
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0) code = errno;
  else if (markExclusive && ioctl(fd, TIOCEXCL) != 0) code = errno;
  if (code != 0) {
    ::close(fd);
    error = ErrorFromErrno(code);
    if (code == EIO) error.fault = LineFault::kNotSerial;  // tcgetattr on a port without a UART
    return -1;
  }
  return fd;
}

// Releases a descriptor that OpenExclusive marked exclusive.  The mark lives
// on the terminal, not on the descriptor, and would otherwise outlast us on a
// pseudo-terminal whose other side stays open.
void CloseExclusive(int fd) {
  ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace

struct SerialPort::Impl {
  int fd = -1;
  Timeouts timeouts{};
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& device, int baudRate, int stopBitCode) {
  if (open_) return true;
  error_ = CheckBaudRate(baudRate);
  if (error_.fault != LineFault::kNone) return false;
  const int fd = OpenExclusive(device, true, error_);
  if (fd < 0) return false;

  // The driver queue sizes have no termios counterpart; the kernel's own
  // buffers serve.
  termios tio{};
  bool ok = tcgetattr(fd, &tio) == 0;
  if (ok) {
    MakeRaw(tio, stopBitCode);
    // Hold RTS on.  A pseudo-terminal has no modem lines and refuses this,
    // which does no harm.
    int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &rts);
    tcflush(fd, TCIOFLUSH);
    ok = ApplyLine(fd, tio, baudRate);
  }
  if (!ok) {
    error_ = {LineFault::kUnsupportedSetting, "the driver refuses " + std::to_string(baudRate) + " baud"};
    CloseExclusive(fd);
    return false;
  }
  impl_->fd = fd;
  impl_->timeouts = TimeoutsFor(baudRate);
  open_ = true;
  return true;
}

void SerialPort::SetParity(char letter) {
  const int fd = impl_->fd;
  termios tio{};
  if (fd < 0 || tcgetattr(fd, &tio) != 0) return;
  tcflag_t parity = 0;
  // clang-format off
  switch (letter) {
    case 'E': case 'e': parity = PARENB; break;
    case 'O': case 'o': parity = PARENB | PARODD; break;
#ifdef CMSPAR
    // Stick parity: the parity bit is always PARODD's value.
    case 'M': case 'm': parity = PARENB | CMSPAR | PARODD; break;
    case 'S': case 's': parity = PARENB | CMSPAR; break;
#endif
    default: break;  // none (also mark and space where the system lacks them)
  }
  // clang-format on
  tcflag_t mask = PARENB | PARODD;
#ifdef CMSPAR
  mask |= CMSPAR;
#endif
  tio.c_cflag = (tio.c_cflag & ~mask) | parity;
  tcsetattr(fd, TCSANOW, &tio);
}

bool SerialPort::Reconfigure(int baudRate, int stopBitCode) {
  const int fd = impl_->fd;
  termios tio{};
  bool ok = fd >= 0 && baudRate > 0 && tcgetattr(fd, &tio) == 0;
  if (ok) {
    MakeRaw(tio, stopBitCode);
    tcflag_t parity = PARENB | PARODD;
#ifdef CMSPAR
    parity |= CMSPAR;
#endif
    tio.c_cflag &= ~parity;
    // The read and write time-outs stay those that Open derived.
    ok = ApplyLine(fd, tio, baudRate);
  }
  if (!ok) {
    if (fd >= 0) error_ = {LineFault::kUnsupportedSetting, "the driver refuses " + std::to_string(baudRate) + " baud"};
    Close();
    return false;
  }
  open_ = true;
  return true;
}

bool SerialPort::Write(const uint8_t* data, size_t count) {
  const int fd = impl_->fd;
  if (!open_ || fd < 0) return false;
  const Timeouts& t = impl_->timeouts;
  const auto end =
      Steady::now() + std::chrono::milliseconds(static_cast<long long>(t.writePerByteMs) * count + t.writeConstantMs);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error_ = ErrorFromErrno(errno);
      return false;
    }
    // The output buffer is full: wait until it takes more, or give up.
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, MsUntil(end));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      error_ = {LineFault::kIoError, "the line took no more bytes within the write time-out"};
      return false;
    }
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      error_ = r < 0 ? ErrorFromErrno(errno) : ErrorFromErrno(EIO);
      return false;
    }
  }
  return true;
}

size_t SerialPort::Read(uint8_t* buffer, size_t count) {
  const int fd = impl_->fd;
  if (!open_ || fd < 0 || count == 0) return 0;
  const Timeouts& t = impl_->timeouts;
  const auto totalEnd =
      Steady::now() + std::chrono::milliseconds(static_cast<long long>(t.totalPerByteMs) * count + t.totalConstantMs);
  size_t got = 0;
  for (;;) {
    // Before the first byte only the total time-out counts; after it the line
    // may stay quiet for the interval time-out at most.
    int waitMs = MsUntil(totalEnd);
    if (got > 0) waitMs = std::min(waitMs, t.intervalMs);
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & POLLNVAL)) {
      error_ = ErrorFromErrno(r < 0 ? errno : EBADF);
      return 0;
    }
    if (r == 0) return got;  // time-out: what has come is the result
    const ssize_t n = ::read(fd, buffer + got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      if (got == count) return got;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // End of file or an error (EIO once the device is gone or the other side
    // of a pseudo-terminal closed): the read failed.
    error_ = ErrorFromErrno(n < 0 ? errno : EIO);
    return 0;
  }
}

void SerialPort::DiscardInput() {
  if (impl_->fd >= 0) tcflush(impl_->fd, TCIFLUSH);
}

void SerialPort::Close() {
  if (impl_ && impl_->fd >= 0) {
    CloseExclusive(impl_->fd);
    impl_->fd = -1;
  }
  open_ = false;
}

bool SerialPort::IsOpen() const { return open_; }

Clock& SerialPort::LinkClock() { return SystemClock(); }

namespace {

// "ttyS10" after "ttyS9": compare the trailing numbers as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    const long number = i < s.size() ? std::strtol(s.c_str() + i, nullptr, 10) : -1;
    return std::make_pair(s.substr(0, i), number);
  };
  return split(a) < split(b);
}

}  // namespace

PortSurvey SurveySerialPorts() {
  static const char* const kPatterns[] = {
      "/dev/ttyUSB*",
      "/dev/ttyACM*",
      "/dev/ttyS*",
#ifdef __APPLE__
      "/dev/cu.*",
#endif
  };
  PortSurvey survey;
  for (const char* pattern : kPatterns) {
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0) {
      std::vector<std::string> group(found.gl_pathv, found.gl_pathv + found.gl_pathc);
      std::sort(group.begin(), group.end(), NaturalLess);
      // Many /dev/ttyS* nodes exist without a UART behind them; their open
      // fails and they are no port at all.  Probing leaves the line settings
      // alone.
      for (const std::string& path : group) {
        LineError error;
        const int fd = OpenExclusive(path, false, error);
        if (fd >= 0) {
          ::close(fd);
          survey.usable.push_back(path);
        } else if (error.fault == LineFault::kPermissionDenied || error.fault == LineFault::kBusy) {
          survey.unopenable.push_back({path, error});
        }
      }
    }
    globfree(&found);
  }
  return survey;
}

std::vector<std::string> ListSerialPorts() { return SurveySerialPorts().usable; }

bool PortsAreDevicePaths() { return true; }
