#include "agent/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

CommandRunner::CommandRunner(Log log, int limitMs) : log_(std::move(log)), limitMs_(limitMs) {
  thread_ = std::thread([this] { Work(); });
}

// Commands already waiting still run (each within its limit), so the alert
// that fired or cleared just before the agent was stopped is not lost.
CommandRunner::~CommandRunner() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool CommandRunner::Run(std::vector<std::string> argv, std::vector<std::string> env) {
  if (argv.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || queue_.size() >= kMaxQueuedCommands) return false;
    queue_.push_back({std::move(argv), std::move(env)});
  }
  wake_.notify_one();
  return true;
}

void CommandRunner::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Execute(job);
  }
}

void CommandRunner::Execute(const Job& job) {
  std::vector<char*> argv;
  for (const std::string& a : job.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The agent's environment without the names the job sets, then the job's.
  std::vector<std::string> keep;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& j : job.env) replaced = replaced || j.starts_with(name);
    if (!replaced) keep.push_back(entry);
  }
  keep.insert(keep.end(), job.env.begin(), job.env.end());
  std::vector<char*> envp;
  for (std::string& e : keep) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log_("alert command " + job.argv[0] + " did not start: " + std::strerror(rc));
    return;
  }
  // Waits for the end with a limit through a process descriptor; where the
  // kernel has none, waits without a limit.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd pfd{pidfd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&pfd, 1, limitMs_)) < 0 && errno == EINTR) {
    }
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      log_("alert command " + job.argv[0] + " ran longer than " + std::to_string(limitMs_ / 1000) +
           " s and was stopped");
    }
    ::close(pidfd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    log_("alert command " + job.argv[0] + " ended with exit status " + std::to_string(WEXITSTATUS(status)));
}
