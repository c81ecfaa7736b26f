// SimProcess for the Windows test programs, which run under Wine: the
// native Linux bms-sim ($BMS_SIM_UNIX) serves a Wine COM port.
//
// Wine runs a Unix program that CreateProcessW names as a Unix process, but
// hands back no process handle for it, so it can be neither waited for nor
// terminated from here.  The simulator is therefore started by a small
// /bin/sh script whose standard input and output are one end of a loopback
// connection; this process holds the other end:
//   - a line from this end sends the simulator SIGTERM (it removes its link
//     and exits), the end of the connection then sends SIGKILL;
//   - the connection also ends when this process dies, crash or not, so no
//     simulator outlives its test program;
//   - the script waits for the simulator and exits with it, so the end of
//     the connection tells this process the simulator is gone.
// The COM port is a link $WINEPREFIX/dosdevices/comN that bms-sim makes
// with --link; N (10 and up) is reserved by a lock file in the temporary
// folder that Windows deletes when its handle closes, also on a crash.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/file_path.h"
#include "tests/support/sim_process.h"

namespace {

using Steady = std::chrono::steady_clock;

std::string Env(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
  return n > 0 && n < std::size(buffer) ? Utf8FromWide(std::wstring(buffer, n)) : std::string();
}

// Wine's own path conversions (kernel32 exports them only under Wine).
using ToUnixFn = char*(__cdecl*)(const wchar_t*);
using ToDosFn = wchar_t*(__cdecl*)(const char*);

template <typename Fn>
Fn WineExport(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

std::wstring DosPathOf(const std::string& unixPath) {
  static const ToDosFn toDos = WineExport<ToDosFn>("wine_get_dos_file_name");
  if (!toDos) return {};
  wchar_t* dos = toDos(unixPath.c_str());
  if (!dos) return {};
  std::wstring result(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}

// One argument of a Windows command line, quoted so that the usual parsing
// (which Wine also applies to a Unix program's argv) gives it back as it is.
std::wstring QuoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// Runs the simulator ("$@") and stops it when its input has a line
// (SIGTERM) and then ends (SIGKILL); exits when the simulator has.  Wine's
// sockets are non-blocking, so the shell's `read` cannot wait on one: the
// watcher is Perl (perl-base, always installed on Debian) waiting in
// select().  Its output goes to /dev/null so that only the simulator and
// this shell hold the connection's sending side.
const char kStarter[] =
    "exec 3<&0 </dev/null\n"
    "\"$@\" 3<&- &\n"
    "sim=$!\n"
    "perl -e '\n"
    "  sub input { my $r = \"\"; vec($r, 0, 1) = 1; select($r, undef, undef, undef);\n"
    "    my $n = sysread(STDIN, my $b, 256); defined $n ? $n : $!{EAGAIN} }\n"
    "  input(); kill \"TERM\", $ARGV[0]; while (input()) {} kill \"KILL\", $ARGV[0];\n"
    "' $sim <&3 >/dev/null 2>&1 &\n"
    "watcher=$!\n"
    "exec 3<&-\n"
    "wait $sim\n"
    "kill $watcher 2>/dev/null\n";

std::atomic<unsigned> g_instances{0};

// Reserves a COM number for this process: the lock file exists while its
// handle is open.
int ClaimComNumber(HANDLE& claim) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return 0;
  for (int number = 10; number <= 255; ++number) {
    const std::wstring lock = std::wstring(temp) + L"bms-sim-com" + std::to_wstring(number) + L".lock";
    HANDLE h = CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      claim = h;
      return number;
    }
  }
  return 0;
}

int RemainingMs(Steady::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Receives what `sock` has, waiting until `end`: the byte count, 0 at end
// of the connection (or an error), -1 when the time ran out.
long ReceiveUntil(SOCKET sock, char* buffer, int size, Steady::time_point end) {
  WSAPOLLFD pfd{sock, POLLRDNORM, 0};
  const int ready = WSAPoll(&pfd, 1, RemainingMs(end));
  if (ready == 0) return -1;
  if (ready < 0) return 0;
  const int n = recv(sock, buffer, size, 0);
  return n > 0 ? n : 0;
}

// A connected pair of loopback sockets.
bool ConnectedPair(SOCKET& a, SOCKET& b, std::string& why) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return why = "WSAStartup failed", false;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  a = b = INVALID_SOCKET;
  if (listener != INVALID_SOCKET && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (a != INVALID_SOCKET && connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      b = accept(listener, nullptr, nullptr);
  }
  // Only `a` may be at the other end, not some other program that connected first.
  sockaddr_in mine{}, peer{};
  int mineLength = sizeof mine, peerLength = sizeof peer;
  if (b != INVALID_SOCKET &&
      (getsockname(a, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 ||
       getpeername(b, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || mine.sin_port != peer.sin_port)) {
    closesocket(b);
    b = INVALID_SOCKET;
  }
  if (b == INVALID_SOCKET) why = "socket error " + std::to_string(WSAGetLastError());
  if (listener != INVALID_SOCKET) closesocket(listener);
  if (b == INVALID_SOCKET && a != INVALID_SOCKET) closesocket(a);
  return b != INVALID_SOCKET;
}

}  // namespace

std::string SimProcess::PathForSim(const std::string& path) {
  static const ToUnixFn toUnix = WineExport<ToUnixFn>("wine_get_unix_file_name");
  if (!toUnix) return {};
  char* converted = toUnix(WideFromUtf8(path).c_str());
  if (!converted) return {};
  std::string result(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

SimProcess::SimProcess(std::vector<std::string> options) {
  const std::string program = Env(L"BMS_SIM_UNIX");
  const std::string prefix = Env(L"WINEPREFIX");
  if (program.empty() || prefix.empty()) {
    error_ = "BMS_SIM_UNIX (the native bms-sim) and WINEPREFIX must be set (scripts/ci-windows-gui.sh sets them)";
    return;
  }
  const std::wstring shell = DosPathOf("/bin/sh");
  if (shell.empty()) {
    error_ = "not running under Wine: the simulator is a Linux program";
    return;
  }

  wchar_t temp[MAX_PATH + 1];
  const DWORD tempLength = GetTempPathW(MAX_PATH + 1, temp);
  const unsigned instance = g_instances.fetch_add(1);
  const std::wstring folder = std::wstring(temp, tempLength) + L"bms-e2e-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(instance);
  if (tempLength == 0 || tempLength > MAX_PATH || !CreateDirectoryW(folder.c_str(), nullptr)) {
    error_ = "cannot create a temporary folder";
    return;
  }
  dir_ = Utf8FromWide(folder);
  logPath_ = dir_ + "\\requests.log";
  // An empty settings file: bmsctl refuses a --config that does not exist.
  std::ofstream(std::filesystem::path(folder) / L"Comfig.ini") << "";
  const std::string unixLog = PathForSim(logPath_);
  if (unixLog.empty()) {
    error_ = "no Unix path for " + logPath_;
    return;
  }

  comNumber_ = ClaimComNumber(claim_);
  if (comNumber_ == 0) {
    error_ = "no free COM number from 10 to 255";
    return;
  }
  options.insert(options.end(), {"--log", unixLog, "--link", prefix + "/dosdevices/com" + std::to_string(comNumber_)});

  std::wstring commandLine =
      QuoteArg(L"sh") + L" -c " + QuoteArg(WideFromUtf8(kStarter)) + L" sh " + QuoteArg(WideFromUtf8(program));
  for (const std::string& option : options) commandLine += L" " + QuoteArg(WideFromUtf8(option));

  // Its standard input and output: one end of a loopback connection.  Wine
  // hands a Unix program the Unix descriptor behind a socket (a pipe has
  // none), and this side can wait on the other end with a time-out.
  std::string why;
  SOCKET ours = INVALID_SOCKET, theirs = INVALID_SOCKET;
  if (!ConnectedPair(ours, theirs, why)) {
    error_ = "cannot connect to the simulator: " + why;
    return;
  }
  sock_ = ours;
  // Only its end is inherited: the simulator must see end of file when this
  // process closes its end (or dies).
  SetHandleInformation(reinterpret_cast<HANDLE>(ours), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(reinterpret_cast<HANDLE>(theirs), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = reinterpret_cast<HANDLE>(theirs);
  startup.hStdOutput = reinterpret_cast<HANDLE>(theirs);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(shell.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  const DWORD startError = GetLastError();
  closesocket(theirs);
  if (!started) {
    error_ = "cannot start /bin/sh (Windows error " + std::to_string(startError) + ")";
    return;
  }
  // Wine gives no handles for a Unix process; close any it might give.
  if (info.hThread) CloseHandle(info.hThread);
  if (info.hProcess) CloseHandle(info.hProcess);

  // The first line of its output is the terminal's path: the link is in place.
  std::string line;
  const auto end = Steady::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    char buffer[256];
    const long n = ReceiveUntil(sock_, buffer, sizeof buffer, end);
    if (n <= 0) {
      error_ = "bms-sim printed no terminal path (bad options?)";
      return;
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  port_ = "COM" + std::to_string(comNumber_);
}

SimProcess::~SimProcess() {
  Stop();
  if (claim_) CloseHandle(claim_);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(WideFromUtf8(dir_)), ignored);
  }
}

void SimProcess::Stop() {
  if (sock_ == INVALID_SOCKET) return;
  // A line: SIGTERM.  The connection ends when it and the script have exited.
  send(sock_, "stop\n", 5, 0);
  char buffer[256];
  for (const bool last : {false, true}) {
    const auto end = Steady::now() + std::chrono::seconds(5);
    long n;
    while ((n = ReceiveUntil(sock_, buffer, sizeof buffer, end)) > 0) {
    }
    if (n == 0) break;
    if (last) {
      std::fprintf(stderr, "SimProcess: bms-sim on COM%d did not stop\n", comNumber_);
    } else {
      shutdown(sock_, SD_SEND);  // end of its input: SIGKILL
    }
  }
  closesocket(sock_);
  sock_ = INVALID_SOCKET;
}

std::vector<std::string> SimProcess::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream in(std::filesystem::path(WideFromUtf8(logPath_)));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
#endif
