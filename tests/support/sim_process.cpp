#include "tests/support/sim_process.h"

#include "base/serial_settings.h"

// Through the same function as --port, so that the settings name the port
// in the form this system opens (a device path, or a COM number).
void SimProcess::ApplyTo(SerialSettings& settings) const { UsePortForThisRun(settings, port_); }

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

struct Pipe {
  int read = -1, write = -1;
  bool Open() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    read = fds[0];
    write = fds[1];
    fcntl(read, F_SETFD, FD_CLOEXEC);
    fcntl(write, F_SETFD, FD_CLOEXEC);
    return true;
  }
};

// Starts `program` with `args`; standard input is /dev/null, standard
// output goes to `out` and standard error to `err` when given.
//
// The child asks the kernel to kill it when its parent dies, so that a test
// that crashes takes its simulator with it (a simulator left behind keeps
// the test's output open, and ctest waits for it).  The kernel sends that
// signal when the *thread* that forked ends: SimProcess is started on the
// test's main thread, whose end is the test's end, and RunProgram waits for
// its child on the thread that started it, so neither dies early.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const Pipe* out, const Pipe* err,
            std::string& error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child reports a failed exec through this pipe; it closes unread
  // when the exec succeeds.
  Pipe exec;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0 || !exec.Open()) {
    error = std::string("cannot start ") + program + ": " + std::strerror(errno);
    if (devNull >= 0) close(devNull);
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the request took hold
#endif
    dup2(devNull, 0);
    if (out) dup2(out->write, 1);
    if (err) dup2(err->write, 2);
    execve(program.c_str(), argv.data(), environ);
    const int failure = errno;
    (void)!write(exec.write, &failure, sizeof failure);
    _exit(127);
  }
  const int forkError = errno;
  close(devNull);
  close(exec.write);
  if (out) close(out->write);
  if (err) close(err->write);
  int childError = 0;
  ssize_t n;
  while ((n = read(exec.read, &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  close(exec.read);
  if (pid < 0 || n > 0) {
    error = "cannot start " + program + ": " + std::strerror(pid < 0 ? forkError : childError);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

int RemainingMs(Steady::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SimProcess::SimProcess(const std::string& program, std::vector<std::string> options) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bms-e2e-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  logPath_ = dir_ + "/requests.log";
  // An empty settings file: bmsctl refuses a --config that does not exist.
  std::ofstream(dir_ + "/Comfig.ini") << "";
  options.push_back("--log");
  options.push_back(logPath_);

  Pipe out;
  if (!out.Open()) {
    error_ = "pipe failed";
    return;
  }
  pid_ = Spawn(program, options, &out, nullptr, error_);
  stdoutFd_ = out.read;
  if (pid_ < 0) return;

  // The first line of its output is the terminal's path.
  std::string line;
  const auto end = Steady::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    pollfd pfd{stdoutFd_, POLLIN, 0};
    char buffer[256];
    ssize_t n = 0;
    if (poll(&pfd, 1, RemainingMs(end)) <= 0 || (n = read(stdoutFd_, buffer, sizeof buffer)) <= 0) {
      error_ = "bms-sim printed no terminal path (bad options?)";
      return;
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  port_ = line.substr(0, line.find('\n'));
}

SimProcess::~SimProcess() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void SimProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Its standard output closes when it has exited.
    const auto end = Steady::now() + std::chrono::seconds(5);
    char buffer[256];
    for (;;) {
      pollfd pfd{stdoutFd_, POLLIN, 0};
      if (poll(&pfd, 1, RemainingMs(end)) <= 0) {
        kill(pid_, SIGKILL);
        break;
      }
      if (read(stdoutFd_, buffer, sizeof buffer) <= 0) break;
    }
    ExitCodeOf(pid_);
    pid_ = -1;
  }
  if (stdoutFd_ >= 0) close(stdoutFd_);
  stdoutFd_ = -1;
}

std::string SimProcess::PathForSim(const std::string& path) { return path; }

std::vector<std::string> SimProcess::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  CommandResult result;
  Pipe out, err;
  if (!out.Open() || !err.Open()) {
    result.err = "pipe failed";
    return result;
  }
  const pid_t pid = Spawn(program, args, &out, &err, result.err);
  if (pid < 0) {
    close(out.read);
    close(err.read);
    return result;
  }
  const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, RemainingMs(end)) <= 0) {
      kill(pid, SIGKILL);
      result.err += "\n[killed after " + std::to_string(timeoutMs) + " ms]";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  result.exitCode = ExitCodeOf(pid);
  return result;
}
#endif
