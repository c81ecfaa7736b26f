#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/console.h"

// A POSIX terminal takes the UTF-8 bytes as they are.
void UseUtf8Console() {}

// A POSIX program keeps the terminal that started it.
void AttachParentConsole() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

void AllowEscapeSequences(FILE*) {}

// The signals are blocked in every thread (threads started later inherit the
// mask) and taken by one thread that waits for them.
struct InterruptWatch::Impl {
  sigset_t set{}, old{};
  std::atomic<bool> quit{false};
  std::thread waiter;
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  sigemptyset(&p.set);
  sigaddset(&p.set, SIGINT);
  sigaddset(&p.set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &p.set, &p.old);
  p.waiter = std::thread([&p, onInterrupt = std::move(onInterrupt)] {
    for (int count = 0;;) {
      int signal = 0;
      if (sigwait(&p.set, &signal) != 0) continue;
      if (p.quit) return;
      if (++count > 1) std::_Exit(130);
      onInterrupt();
    }
  });
}

InterruptWatch::~InterruptWatch() {
  Impl& p = *impl_;
  p.quit = true;
  pthread_kill(p.waiter.native_handle(), SIGTERM);
  p.waiter.join();
  pthread_sigmask(SIG_SETMASK, &p.old, nullptr);
}
