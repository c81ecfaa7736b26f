#pragma once
// The programs write UTF-8.  On a Windows console, whatever its code page,
// that text must still show as written; pipes and files get the bytes
// unchanged on every platform.  Also what else a command-line program needs
// of its console: its arguments, whether output goes to a terminal, Ctrl-C.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Call once at the start of main: on Windows, standard output and standard
// error that are consoles are relayed to the console as UTF-16 until exit.
// Elsewhere it does nothing.
void UseUtf8Console();

// Call at the start of a window program's main: on Windows such a program
// has no console, and its --help, --version and start-up errors then go to
// the console of the command line that started it (output redirected to a
// file or pipe stays where it is).  Elsewhere it does nothing.
void AttachParentConsole();

// The program's arguments as UTF-8 (argv[0] first).  Windows reads them
// from the UTF-16 command line: argv holds them in the ANSI code page, which
// cannot carry every file name.  Elsewhere they are argv as it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// True when `stream` goes to a terminal (a console on Windows), not to a
// file or a pipe.
bool IsTerminal(FILE* stream);
// Lets the terminal of `stream` take ANSI escape sequences (cursor moves,
// colours): Windows consoles take them only when asked.  Elsewhere it does
// nothing.
void AllowEscapeSequences(FILE* stream);

// While it lives, Ctrl-C calls `onInterrupt` (on a thread of its own); a
// second Ctrl-C ends the process at once with status 130.  POSIX counts
// SIGTERM too, Windows Ctrl-Break and closing the console.  One at a time.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> onInterrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
