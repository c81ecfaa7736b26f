#pragma once
// End-to-end helpers: a real bms-sim process on a pseudo-terminal, and
// bmsctl run as a child process.  POSIX only.  The programs' paths come
// from the BMS_SIM_PATH and BMSCTL_PATH definitions of the test program.
#ifndef _WIN32
#include <sys/types.h>

#include <string>
#include <vector>

class SimProcess {
 public:
  // Starts bms-sim `program` with `options` plus a request log in a fresh
  // temporary folder, and waits up to 10 s for its terminal path.
  SimProcess(const std::string& program, std::vector<std::string> options);
#ifdef BMS_SIM_PATH
  explicit SimProcess(std::vector<std::string> options = {}) : SimProcess(BMS_SIM_PATH, std::move(options)) {}
#endif
  // Stops it (SIGTERM, then SIGKILL after 5 s) and removes the folder.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& error() const { return error_; }
  // The slave side of the pseudo-terminal, for --port.
  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }
  // A folder of the test's own, removed with the process (settings files,
  // parameter files, images).
  const std::string& dir() const { return dir_; }
  // The request log so far, one line per request ("<ms> read 0x10 - ok").
  std::vector<std::string> LogLines() const;

 private:
  void Stop();

  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string path_, error_, dir_, logPath_;
};

struct CommandResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell: every argument reaches it as it
// is) and collects its exit code and output.  Killed after `timeoutMs`.
CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 120000);
#ifdef BMSCTL_PATH
inline CommandResult RunBmsctl(const std::vector<std::string>& args, int timeoutMs = 120000) {
  return RunProgram(BMSCTL_PATH, args, timeoutMs);
}
#endif
#endif
