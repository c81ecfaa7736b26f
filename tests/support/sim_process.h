#pragma once
// End-to-end helpers: a real bms-sim process on a pseudo-terminal, and
// bmsctl run as a child process.
//
// POSIX: the programs' paths come from the BMS_SIM_PATH and BMSCTL_PATH
// definitions of the test program.
//
// Windows (under Wine, tests/support/sim_process_win32.cpp): the native
// Linux bms-sim named by the environment variable BMS_SIM_UNIX serves a
// Wine COM port of its own (a link in $WINEPREFIX/dosdevices).  RunProgram
// and RunBmsctl are POSIX only.
#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

struct SerialSettings;

class SimProcess {
 public:
#ifndef _WIN32
  // Starts bms-sim `program` with `options` plus a request log in a fresh
  // temporary folder, and waits up to 10 s for its terminal path.
  SimProcess(const std::string& program, std::vector<std::string> options);
#ifdef BMS_SIM_PATH
  explicit SimProcess(std::vector<std::string> options = {}) : SimProcess(BMS_SIM_PATH, std::move(options)) {}
#endif
#else
  // Starts $BMS_SIM_UNIX with `options` plus a request log and a link to a
  // free COM port, and waits up to 10 s for its terminal path.
  explicit SimProcess(std::vector<std::string> options = {});
#endif
  // Stops it and removes the folder.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return !port_.empty(); }
  const std::string& error() const { return error_; }
  // The port as --port takes it: the terminal's path on POSIX, "COMn" on
  // Windows.
  const std::string& Port() const { return port_; }
  // Points `settings` at the simulator's port, the way --port does.
  void ApplyTo(SerialSettings& settings) const;
  // A file path of the test's as the simulator must be given it (for
  // options such as --image-out): the path itself on POSIX, its Unix path
  // under Wine.  Empty when it has none.
  static std::string PathForSim(const std::string& path);
  // A folder of the test's own, removed with the process (settings files,
  // parameter files, images).
  const std::string& dir() const { return dir_; }
  // The request log so far, one line per request ("<ms> read 0x10 - ok").
  std::vector<std::string> LogLines() const;
#ifndef _WIN32
  pid_t pid() const { return pid_; }
#endif

 private:
  void Stop();

  std::string port_, error_, dir_, logPath_;
#ifndef _WIN32
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
#else
  int comNumber_ = 0;
  void* claim_ = nullptr;               // HANDLE: the lock file that reserves the COM number
  std::uintptr_t sock_ = ~uintptr_t{};  // SOCKET: the simulator's input and output
#endif
};

#ifndef _WIN32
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
