// UTF-8 on a Windows console.  The C runtime hands console output to the
// console byte by byte in the console's code page, which garbles UTF-8 on a
// code-page-936 (or any non-UTF-8) console.  Each standard stream that is a
// console is therefore turned into a pipe; a thread reads it, holds back a
// character cut in two, and writes whole characters with WriteConsoleW.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/file_path.h"

namespace {

struct Relay {
  int fd = -1;               // the C runtime's descriptor: 1 or 2
  FILE* stream = nullptr;    // stdout or stderr
  HANDLE console = nullptr;  // the console the pipe is relayed to
  std::thread* pump = nullptr;
};
Relay relays[2];

// The length of the longest prefix of `text` that ends on a character
// boundary (a sequence cut short at the end waits for its other bytes).
size_t WholeCharacters(const std::string& text) {
  const size_t size = text.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const unsigned char c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

void Pump(HANDLE from, HANDLE console) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  const auto write = [console](std::string_view utf8) {
    const std::wstring wide = WideFromUtf8(utf8);
    DWORD written = 0;
    if (!wide.empty()) WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  };
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    const size_t whole = WholeCharacters(pending);
    write(std::string_view(pending).substr(0, whole));
    pending.erase(0, whole);
  }
  write(pending);
  CloseHandle(from);
  CloseHandle(console);
}

bool Start(Relay& relay, int fd, FILE* stream, DWORD which) {
  HANDLE current = GetStdHandle(which);
  DWORD mode = 0;
  if (!current || current == INVALID_HANDLE_VALUE || !GetConsoleMode(current, &mode)) return false;
  // The descriptor is about to be replaced (and its handle closed): keep a
  // handle of our own to the console.
  HANDLE console = nullptr, readEnd = nullptr, writeEnd = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), current, GetCurrentProcess(), &console, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    CloseHandle(console);
    return false;
  }
  const int writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_TEXT);
  std::fflush(stream);
  if (writeFd < 0 || _dup2(writeFd, fd) != 0) {
    if (writeFd >= 0) _close(writeFd);
    else CloseHandle(writeEnd);
    CloseHandle(readEnd);
    CloseHandle(console);
    return false;
  }
  _close(writeFd);
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  // Text appears as it is written, as it did on the console.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  relay = {fd, stream, console, new std::thread(Pump, readEnd, console)};
  return true;
}

// At exit: the last text out, the pipes closed, each relay drained.
void Finish() {
  for (Relay& relay : relays) {
    if (!relay.pump) continue;
    std::fflush(relay.stream);
    _close(relay.fd);
    relay.pump->join();
    delete relay.pump;
    relay.pump = nullptr;
  }
}

}  // namespace

void UseUtf8Console() {
  const bool out = Start(relays[0], 1, stdout, STD_OUTPUT_HANDLE);
  const bool err = Start(relays[1], 2, stderr, STD_ERROR_HANDLE);
  if (out || err) std::atexit(Finish);
}

void AttachParentConsole() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return;  // redirected
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;                                        // started from the desktop
  FILE* stream = nullptr;
  freopen_s(&stream, "CONOUT$", "w", stdout);
  freopen_s(&stream, "CONOUT$", "w", stderr);
  UseUtf8Console();
}

std::vector<std::string> Utf8Arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
  }
  return arguments;
}

namespace {
// The relay of a stream that was a console before UseUtf8Console made it a
// pipe, or null.
const Relay* RelayOf(FILE* stream) {
  for (const Relay& relay : relays)
    if (relay.pump && relay.stream == stream) return &relay;
  return nullptr;
}
}  // namespace

// A relayed stream is still the console for whoever reads it.
bool IsTerminal(FILE* stream) { return RelayOf(stream) || _isatty(_fileno(stream)) != 0; }

void AllowEscapeSequences(FILE* stream) {
  // The escape sequences reach the console through the relay's handle when
  // there is one; the standard handle is then the relay's pipe.
  const Relay* relay = RelayOf(stream);
  HANDLE console = relay ? relay->console : GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// The console calls its handler on a thread of its own, with no context:
// the watch that lives is kept here.
namespace {
std::atomic<std::function<void()>*> interruptTarget{nullptr};
std::atomic<int> interruptCount{0};

BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  if (++interruptCount > 1) std::_Exit(130);
  if (std::function<void()>* target = interruptTarget) (*target)();
  return TRUE;
}
}  // namespace

struct InterruptWatch::Impl {
  std::function<void()> onInterrupt;
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : impl_(std::make_unique<Impl>()) {
  impl_->onInterrupt = std::move(onInterrupt);
  interruptTarget = &impl_->onInterrupt;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  interruptTarget = nullptr;
}
