// bms-sim: the virtual BMS served on a pseudo-terminal.  Clients open the
// terminal's slave side like a serial port, once per operation; bms-sim
// keeps the master open across their open/close cycles and answers in a
// blocking poll() loop (no busy waiting: the poll time-out is the time to
// the next delayed reply).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bms_version.h"
#include "sim/bootloaders.h"
#include "sim/sim_args.h"
#include "sim/virtual_bms.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(g_signalPipe[1], &byte, 1);
}

bool InstallSignals() {
  if (pipe(g_signalPipe) != 0) return false;
  for (int fd : g_signalPipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed stdout or log must not end the server
  return true;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The pseudo-terminal: the master that bms-sim serves, and a slave fd that
// bms-sim holds itself so that a client closing the slave never leaves the
// master hung up (which would make poll() report POLLHUP without end).
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;

  bool Open(std::string& error) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return error = SystemError("posix_openpt"), false;
    if (grantpt(master) != 0 || unlockpt(master) != 0) return error = SystemError("grantpt/unlockpt"), false;
    const char* name = ptsname(master);
    if (!name) return error = SystemError("ptsname"), false;
    path = name;
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return error = SystemError("open " + path), false;
    // Raw bytes: no echo, no line editing, no character translation.
    termios tio{};
    if (tcgetattr(slave, &tio) != 0) return error = SystemError("tcgetattr"), false;
    cfmakeraw(&tio);
    if (tcsetattr(slave, TCSANOW, &tio) != 0) return error = SystemError("tcsetattr"), false;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

// --link PATH: a symbolic link to the terminal, removed at exit if it
// still points there.  An existing file that is not a link is never replaced.
class SymbolicLink {
 public:
  bool Make(const std::string& link, const std::string& target, std::string& error) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symbolic link; not replacing it (choose another --link path)";
        return false;
      }
      if (unlink(link.c_str()) != 0) return error = SystemError("cannot remove the old link " + link), false;
    }
    if (symlink(target.c_str(), link.c_str()) != 0) return error = SystemError("cannot create " + link), false;
    link_ = link;
    target_ = target;
    return true;
  }
  ~SymbolicLink() {
    if (link_.empty()) return;
    char buffer[PATH_MAX];
    ssize_t n = readlink(link_.c_str(), buffer, sizeof buffer - 1);
    if (n >= 0 && std::string(buffer, static_cast<size_t>(n)) == target_) unlink(link_.c_str());
  }

 private:
  std::string link_, target_;
};

uint64_t NowMs(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Seconds since 1970 of the local wall-clock time now, so that the BMS
// clock shows local time.
int64_t LocalClockBase() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<int64_t>(now) + local.tm_gmtoff;
}

class Server {
 public:
  Server(Pty& pty, VirtualBms& bms) : pty_(pty), bms_(bms) {}

  // Serves until a signal arrives.  Returns false on a fatal error.
  bool Run(std::string& error) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(4096);
    for (;;) {
      const uint64_t now = NowMs(start);
      MoveDue(now);
      Flush();
      pollfd fds[2] = {{pty_.master, static_cast<short>(POLLIN | (outbox_.empty() ? 0 : POLLOUT)), 0},
                       {g_signalPipe[0], POLLIN, 0}};
      int ready = poll(fds, 2, Timeout(now));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return error = SystemError("poll"), false;
      }
      if (fds[1].revents) return true;
      if (fds[0].revents & POLLIN) {
        ssize_t n = read(pty_.master, buffer.data(), buffer.size());
        if (n < 0 && errno != EAGAIN && errno != EINTR) return error = SystemError("read"), false;
        if (n > 0) {
          const uint64_t at = NowMs(start);
          Schedule(bms_.OnBytes(std::span(buffer.data(), static_cast<size_t>(n)), at), at);
        }
      } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        return error = "the pseudo-terminal hung up", false;
      }
    }
  }

 private:
  void Schedule(std::vector<SimReply> replies, uint64_t now) {
    // multimap keeps equal due times in the order they were added.
    for (SimReply& reply : replies) due_.emplace(now + reply.delayMs, std::move(reply.bytes));
  }

  void MoveDue(uint64_t now) {
    while (!due_.empty() && due_.begin()->first <= now) {
      const std::vector<uint8_t>& bytes = due_.begin()->second;
      outbox_.insert(outbox_.end(), bytes.begin(), bytes.end());
      due_.erase(due_.begin());
    }
    // Nobody has read the terminal for a long time: drop the oldest bytes
    // rather than grow without end.
    constexpr size_t kMaxOutbox = 1 << 16;
    if (outbox_.size() > kMaxOutbox) outbox_.erase(outbox_.begin(), outbox_.end() - kMaxOutbox);
  }

  void Flush() {
    while (!outbox_.empty()) {
      uint8_t chunk[1024];
      const size_t count = std::min(outbox_.size(), sizeof chunk);
      std::copy(outbox_.begin(), outbox_.begin() + static_cast<std::ptrdiff_t>(count), chunk);
      ssize_t n = write(pty_.master, chunk, count);
      if (n <= 0) return;  // the terminal is full: poll for POLLOUT
      outbox_.erase(outbox_.begin(), outbox_.begin() + n);
    }
  }

  int Timeout(uint64_t now) const {
    if (due_.empty()) return -1;
    const uint64_t wait = due_.begin()->first > now ? due_.begin()->first - now : 0;
    return static_cast<int>(std::min<uint64_t>(wait, INT_MAX));
  }

  Pty& pty_;
  VirtualBms& bms_;
  std::multimap<uint64_t, std::vector<uint8_t>> due_;
  std::deque<uint8_t> outbox_;
};

int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "bms-sim: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  SimConfig config;
  config.model.clockBase = LocalClockBase();
  config.model.keepRequests = false;
  std::string error;
  if (!ParseSimArgs(std::vector<std::string>(argv + 1, argv + argc), config, error))
    return Fail(error + " (see bms-sim --help)", 2);
  if (config.version) {
    PrintVersion("bms-sim");
    return 0;
  }
  if (config.help) {
    std::fputs(SimHelp().c_str(), stdout);
    return 0;
  }
  std::unique_ptr<SimBootloader> bootloader = MakeSimBootloader(config.bootloader, error);
  if (!error.empty()) return Fail(error + " (see bms-sim --help)", 2);

  FILE* log = nullptr;
  if (!config.logPath.empty()) {
    log = std::fopen(config.logPath.c_str(), "w");
    if (!log) return Fail(SystemError("cannot write the log " + config.logPath));
    setvbuf(log, nullptr, _IOLBF, 0);
  }
  if (!InstallSignals()) return Fail(SystemError("pipe"));

  Pty pty;
  if (!pty.Open(error)) return Fail("cannot open a pseudo-terminal: " + error);
  SymbolicLink link;
  if (!config.linkPath.empty() && !link.Make(config.linkPath, pty.path, error)) return Fail(error);

  VirtualBms bms(config.model);
  if (bootloader) bms.AttachBootloader(std::move(bootloader));
  if (log) bms.SetRequestSink([log](const SimRequest& r) { std::fprintf(log, "%s\n", FormatRequest(r).c_str()); });

  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "bms-sim: virtual BMS on %s%s%s (%d cells, %d sensors); Ctrl-C stops it\n", pty.path.c_str(),
               config.linkPath.empty() ? "" : " = ", config.linkPath.c_str(), config.model.cellCount,
               config.model.ntcCount);

  Server server(pty, bms);
  const bool ok = server.Run(error);
  if (log) std::fclose(log);
  return ok ? 0 : Fail(error);
}
