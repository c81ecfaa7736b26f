#pragma once
// Runs alert commands one after another on a thread of its own, without a
// shell: the arguments reach the program as they are.  A command that runs
// longer than its limit is killed; at most kMaxQueuedCommands wait, later
// ones are dropped (and logged), so a flood of alerts cannot pile up.  A
// stop still runs the commands that are waiting.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr size_t kMaxQueuedCommands = 32;

class CommandRunner {
 public:
  using Log = std::function<void(const std::string&)>;
  explicit CommandRunner(Log log, int limitMs = 30000);
  ~CommandRunner();  // waits for the command that runs; drops the queued ones
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // `env` entries ("NAME=value") are added to the agent's environment.
  // False when the queue is full.
  bool Run(std::vector<std::string> argv, std::vector<std::string> env);

 private:
  struct Job {
    std::vector<std::string> argv, env;
  };
  void Work();
  void Execute(const Job& job);

  Log log_;
  int limitMs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};
