// SerialPort over a real pseudo-terminal, in real time.  The test holds the
// master side and plays the BMS; the port under test opens the slave.
// Pseudo-terminals exist on POSIX systems only.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/transactions.h"
#include "platform/serial_port.h"

namespace {

using Ms = std::chrono::milliseconds;

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name) slave_ = name;
  }
  ~Pty() { CloseMaster(); }
  bool Ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& SlavePath() const { return slave_; }

  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the port wrote, collected until the line stays quiet for 100 ms.
  std::vector<uint8_t> Received() {
    std::vector<uint8_t> bytes;
    pollfd p{master_, POLLIN, 0};
    uint8_t chunk[256];
    while (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }
  // The slave's line settings (the master reports those of its slave).
  termios Settings() const {
    termios tio{};
    tcgetattr(master_, &tio);
    return tio;
  }
  void SetSettings(const termios& tio) { tcsetattr(master_, TCSANOW, &tio); }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// Whether a process without privileges could open `path` now.  Run as root,
// the check forks and drops to an unprivileged user, since root passes the
// kernel's exclusive mark.
bool UnprivilegedOpenSucceeds(const std::string& path) {
  auto tryOpen = [&] {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  };
  if (geteuid() != 0) return tryOpen();
  chmod(path.c_str(), 0666);
  pid_t child = fork();
  if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && tryOpen() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Real milliseconds that `work` took.
template <typename F>
long long TimeMs(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal available";
    ASSERT_TRUE(port.Open(pty.SlavePath(), 9600, 0));
  }
  Pty pty;
  SerialPort port;
  // At 9600 baud q = 1: 2 ms per byte on top of 1000 ms, interval 22 ms.
  const SerialPort::Timeouts t = SerialPort::TimeoutsFor(9600);
};

}  // namespace

TEST(SerialPortTimeouts, FollowTheBaudRate) {
  const SerialPort::Timeouts at9600 = SerialPort::TimeoutsFor(9600);
  const SerialPort::Timeouts at1200 = SerialPort::TimeoutsFor(1200);
  const SerialPort::Timeouts at19200 = SerialPort::TimeoutsFor(19200);
  EXPECT_EQ(at9600.intervalMs, 22);
  EXPECT_EQ(at9600.totalPerByteMs, 2);
  EXPECT_EQ(at1200.intervalMs, 33);
  EXPECT_EQ(at1200.writePerByteMs, 13);
  EXPECT_EQ(at19200.intervalMs, 21);
  EXPECT_EQ(at19200.totalConstantMs, 1000);
  EXPECT_EQ(at19200.writeConstantMs, 20);
}

TEST(SerialPortClosed, RefusesEverything) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  SerialPort port;
  uint8_t buffer[7];
  const uint8_t request[] = {0xDD, 0xA5, 0x03, 0x00, 0xFF, 0xFD, 0x77};
  EXPECT_FALSE(port.Write(request, sizeof request));
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(port.Open(pty.SlavePath(), 0, 0));
  EXPECT_FALSE(port.Open(pty.SlavePath(), -9600, 0));
  EXPECT_FALSE(port.Open("/dev/null", 9600, 0));  // not a terminal
  EXPECT_FALSE(port.Open("/nonexistent/ttyUSB0", 9600, 0));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Reconfigure(9600, 0));

  // Opened and closed again, it refuses as before; a second Close is harmless.
  ASSERT_TRUE(port.Open(pty.SlavePath(), 9600, 0));
  port.Close();
  port.Close();
  EXPECT_FALSE(port.Write(request, sizeof request));
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(pty.Received().empty());
}

TEST(SerialPortOpen, FailureSaysWhy) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  char folder[] = "/tmp/serial-causes-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string file = dir + "/plain-file";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  SerialPort holder;
  ASSERT_TRUE(holder.Open(pty.SlavePath(), 9600, 0));

  struct Case {
    std::string device;
    int baud;
    LineFault fault;
    std::string systemText;
  } cases[] = {
      {dir + "/ttyUSB9", 9600, LineFault::kNoSuchDevice, "No such file or directory"},
      {file, 9600, LineFault::kNotSerial, "Inappropriate ioctl for device"},
      {dir, 9600, LineFault::kNotSerial, "Is a directory"},
      {pty.SlavePath(), 9600, LineFault::kBusy, "Device or resource busy"},
      {dir + "/ttyUSB9", 0, LineFault::kUnsupportedSetting, "baud rate 0"},
  };
  for (const Case& c : cases) {
    SerialPort port;
    EXPECT_FALSE(port.Open(c.device, c.baud, 0)) << c.device;
    EXPECT_EQ(port.LastError().fault, c.fault) << c.device;
    EXPECT_EQ(port.LastError().systemText, c.systemText) << c.device;
  }

  // A successful Open forgets the last failure.
  holder.Close();
  SerialPort port;
  EXPECT_FALSE(port.Open(dir, 9600, 0));
  ASSERT_TRUE(port.Open(pty.SlavePath(), 9600, 0));
  EXPECT_EQ(port.LastError().fault, LineFault::kNone);

  // The other side going away while the port is open reads as unplugged.
  pty.CloseMaster();
  uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1), 0u);
  EXPECT_EQ(port.LastError().fault, LineFault::kUnplugged);
  unlink(file.c_str());
  rmdir(dir.c_str());
}

TEST(SerialPortOpen, PermissionDeniedForAnUnprivilegedUser) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  chmod(pty.SlavePath().c_str(), 0600);
  if (geteuid() != 0) {
    // Only root can give the device away; as a plain user the test cannot
    // make a device it may not open.
    GTEST_SKIP() << "needs root to drop privileges";
  }
  ASSERT_EQ(chown(pty.SlavePath().c_str(), 0, 0), 0);
  // The child drops to "nobody" and reports the fault as its exit code.
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    SerialPort port;
    if (port.Open(pty.SlavePath(), 9600, 0)) _exit(101);
    _exit(static_cast<int>(port.LastError().fault));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(LineFault::kPermissionDenied));
}

TEST_F(SerialPortTest, OpensExclusively) {
  SerialPort second;
  EXPECT_FALSE(second.Open(pty.SlavePath(), 9600, 0));
  EXPECT_FALSE(second.IsOpen());

  // Another program that locks the device the same way is kept out too.
  int other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {  // root passes TIOCEXCL; the lock still holds
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  }

  // Programs that do not lock are turned away by the kernel.
  EXPECT_FALSE(UnprivilegedOpenSucceeds(pty.SlavePath()));

  // The failed attempts left the holder working, and Close frees the port
  // for everyone: the kernel's exclusive mark does not outlive the holder.
  pty.Send({0x01});
  uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1), 1u);
  port.Close();
  EXPECT_TRUE(UnprivilegedOpenSucceeds(pty.SlavePath()));
  EXPECT_TRUE(second.Open(pty.SlavePath(), 9600, 0));
}

TEST_F(SerialPortTest, LineSettings) {
  // Whatever the line held before (a stored data-bit setting of 7), Open
  // gives a raw 8-bit line without hardware flow control.  (A pseudo-terminal
  // also forces CS8 and drops PARENB by itself; the raw-mode, stop-bit and
  // speed checks are the ones it cannot fake.)
  port.Close();
  termios before = pty.Settings();
  before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | CRTSCTS;
  pty.SetSettings(before);
  ASSERT_TRUE(port.Open(pty.SlavePath(), 9600, 2));
  termios tio = pty.Settings();
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));

  // Open on an open port changes nothing.
  tio.c_cflag &= ~CSTOPB;
  cfsetspeed(&tio, B4800);
  pty.SetSettings(tio);
  EXPECT_TRUE(port.Open(pty.SlavePath(), 19200, 2));
  tio = pty.Settings();
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);

  // SetParity changes the parity only; Reconfigure clears it.
  port.SetParity('o');
  tio = pty.Settings();
  EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(PARODD));
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));
  port.SetParity('S');
  EXPECT_EQ(pty.Settings().c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(CMSPAR));
  ASSERT_TRUE(port.Reconfigure(38400, 0));
  tio = pty.Settings();
  EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB), 0u);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B38400));
#ifdef __linux__
  // 14400 has no B constant; it is set as an explicit rate.
  EXPECT_TRUE(port.Reconfigure(14400, 0));
  EXPECT_TRUE(port.IsOpen());
#endif
  // A refused Reconfigure closes the port.
  EXPECT_FALSE(port.Reconfigure(0, 0));
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, SilentReadEndsAtTheTotalTimeout) {
  uint8_t buffer[7];
  size_t got = 1;
  const long long ms = TimeMs([&] { got = port.Read(buffer, sizeof buffer); });
  EXPECT_EQ(got, 0u);
  const long long total = t.totalConstantMs + 7LL * t.totalPerByteMs;  // 1014 ms
  EXPECT_GE(ms, total);
  EXPECT_LT(ms, total + 700);
}

TEST_F(SerialPortTest, PartialReadEndsAtTheIntervalTimeout) {
  pty.Send({0xDD, 0x03, 0x00});
  uint8_t buffer[7] = {};
  size_t got = 0;
  const long long ms = TimeMs([&] { got = port.Read(buffer, sizeof buffer); });
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buffer[0], 0xDD);
  EXPECT_EQ(buffer[2], 0x00);
  EXPECT_GE(ms, t.intervalMs - 1);
  EXPECT_LT(ms, 500);  // far below the 1014 ms total time-out
}

TEST_F(SerialPortTest, WriteSendsAndVanishedPeerFailsAtOnce) {
  const uint8_t request[] = {0xDD, 0xA5, 0x03, 0x00, 0xFF, 0xFD, 0x77};
  EXPECT_TRUE(port.Write(request, sizeof request));
  EXPECT_EQ(pty.Received(), std::vector<uint8_t>(request, request + sizeof request));

  // DiscardInput drops what has arrived: once 0x11 is read, 0x22 is there
  // too, and the next byte read is the one sent after the discard.
  pty.Send({0x11, 0x22});
  uint8_t buffer[7];
  ASSERT_EQ(port.Read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], 0x11);
  port.DiscardInput();
  pty.Send({0x33});
  ASSERT_EQ(port.Read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], 0x33);

  // The other side goes away: reads fail at once instead of waiting.
  pty.CloseMaster();
  size_t got = 1;
  const long long ms = TimeMs([&] { got = port.Read(buffer, sizeof buffer); });
  EXPECT_EQ(got, 0u);
  EXPECT_LT(ms, 500);
  EXPECT_FALSE(port.Write(request, sizeof request));
}

TEST_F(SerialPortTest, SilentBmsCostsThreeAndSixSeconds) {
  // Word: three attempts of a 10 ms pause and one Read that waits for the
  // 4 header bytes (1008 ms) and so passes the 500 ms deadline.
  uint16_t value = 0;
  bool ok = true;
  long long ms = TimeMs([&] { ok = ReadWord(port, 0x10, value); });
  EXPECT_FALSE(ok);
  EXPECT_GE(ms, 3 * (10 + 1008));
  EXPECT_LT(ms, 4500);
  EXPECT_EQ(pty.Received().size(), 3u * 7u);  // three requests went out

  // Block: three attempts of two 4-byte Reads (1008 ms each) before the
  // 1500 ms deadline has passed.
  BlockBuffer block{};
  ms = TimeMs([&] { ok = ReadBlock(port, 0x03, block); });
  EXPECT_FALSE(ok);
  EXPECT_GE(ms, 3 * (10 + 2 * 1008));
  EXPECT_LT(ms, 8500);
}

#endif  // _WIN32
