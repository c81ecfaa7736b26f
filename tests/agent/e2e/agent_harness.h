#pragma once
// Real parts for bms-agent's end-to-end tests and benchmark: child
// processes that die with the test program (PR_SET_PDEATHSIG), a free
// loopback port, and an MQTT subscriber on libmosquitto that keeps every
// message.  POSIX only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace agent_harness {

using Steady = std::chrono::steady_clock;

inline int RemainingMs(Steady::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A child process with its standard output on a pipe (or in a file) and
// standard error in a file; killed when this object or the test program goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& errFile, const std::string& inFile = "/dev/null",
        const std::string& outFile = "") {
    int fds[2] = {-1, -1};
    if (outFile.empty() && pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int in = open(inFile.c_str(), O_RDONLY);
      const int out = outFile.empty() ? fds[1] : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // No error file: standard error goes where standard output goes.
      const int err = errFile.empty() ? out : open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (!outFile.empty()) return;
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    Signal(SIGKILL);
    Wait(5000);
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The exit code, -1 for a signal, -2 when it did not end in time.
  int Wait(int timeoutMs) {
    if (pid_ <= 0) return exit_;
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (RemainingMs(end) == 0) return -2;
      // The pipe closes when the child ends; without a pipe, wait in steps.
      if (out_ >= 0) {
        pollfd pfd{out_, POLLIN, 0};
        char buffer[256];
        if (poll(&pfd, 1, std::min(RemainingMs(end), 100)) > 0 && read(out_, buffer, sizeof buffer) <= 0) {
          close(out_);
          out_ = -1;
        }
      } else {
        usleep(20000);
      }
    }
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }
  // Reads standard output until a line holds `text`.
  bool WaitForOutput(const std::string& text, int timeoutMs) {
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(text) == std::string::npos) {
      pollfd pfd{out_, POLLIN, 0};
      char buffer[512];
      ssize_t n = 0;
      if (out_ < 0 || poll(&pfd, 1, RemainingMs(end)) <= 0 || (n = read(out_, buffer, sizeof buffer)) <= 0)
        return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int exit_ = -1;
  std::string output_;
};

inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// An HTTP GET of the agent's endpoint: the whole answer.
inline std::string HttpGet(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

struct Message {
  std::string topic, payload;
  bool retain = false;
};

// A subscriber to every topic, keeping every message in order.
class Subscriber {
 public:
  explicit Subscriber(int port) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(client_, [](mosquitto* c, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(c, nullptr, "#", 1);
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard<std::mutex> lock(s->mutex_);
      s->messages_.push_back({m->topic,
                              m->payloadlen > 0 ? std::string(static_cast<const char*>(m->payload), m->payloadlen) : "",
                              m->retain});
      s->arrived_.notify_all();
    });
    mosquitto_connect(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  // Waits for a message from index `from` on that matches; returns its index or -1.
  int WaitFor(const std::function<bool(const Message&)>& match, int timeoutMs, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    int found = -1;
    arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (size_t i = from; i < messages_.size(); ++i)
        if (match(messages_[i])) return found = static_cast<int>(i), true;
      return false;
    });
    return found;
  }
  // Waits until `count` messages match.
  bool WaitForCount(const std::function<bool(const Message&)>& match, size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), match)) >= count;
    });
  }
  void Publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

 private:
  mosquitto* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Message> messages_;
};

}  // namespace agent_harness
