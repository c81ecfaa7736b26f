#include "agent/http_metrics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int kRequestTimeMs = 5000;  // a whole request must arrive within this

bool Printable(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return !text.empty();
}

}  // namespace

HttpVerdict JudgeHttpRequest(std::string_view received) {
  // The header ends at the first empty line, with or without carriage returns.
  const size_t end = std::min(received.find("\r\n\r\n"), received.find("\n\n"));
  if (end == std::string_view::npos || end > kMaxHttpRequest) {
    if (received.size() >= kMaxHttpRequest) return HttpVerdict::kTooLarge;
    // A request line that is already wrong need not wait for the rest.
    const size_t lineEnd = received.find('\n');
    if (lineEnd == std::string_view::npos) return HttpVerdict::kIncomplete;
  }
  std::string_view line = received.substr(0, received.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t a = line.find(' ');
  const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return HttpVerdict::kBadRequest;
  const std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1),
                         version = line.substr(b + 1);
  if (!Printable(method) || !Printable(target) || !(version == "HTTP/1.0" || version == "HTTP/1.1"))
    return HttpVerdict::kBadRequest;
  if (end == std::string_view::npos) return HttpVerdict::kIncomplete;
  if (method != "GET") return HttpVerdict::kMethodNotAllowed;
  const std::string_view path = target.substr(0, target.find('?'));
  return path == "/metrics" ? HttpVerdict::kMetrics : HttpVerdict::kNotFound;
}

std::string HttpResponse(HttpVerdict verdict, const std::string& body) {
  std::string status, text = body, extra;
  std::string type = "text/plain; version=0.0.4; charset=utf-8";
  switch (verdict) {
    case HttpVerdict::kMetrics: status = "200 OK"; break;
    case HttpVerdict::kNotFound:
      status = "404 Not Found";
      text = "Only /metrics is served here.\n";
      type = "text/plain; charset=utf-8";
      break;
    case HttpVerdict::kMethodNotAllowed:
      status = "405 Method Not Allowed";
      text = "Only GET is answered.\n";
      type = "text/plain; charset=utf-8";
      extra = "Allow: GET\r\n";
      break;
    case HttpVerdict::kTooLarge:
      status = "431 Request Header Fields Too Large";
      text = "The request is too large.\n";
      type = "text/plain; charset=utf-8";
      break;
    case HttpVerdict::kBadRequest:
    case HttpVerdict::kIncomplete:
      status = "400 Bad Request";
      text = "Not an HTTP/1.x request.\n";
      type = "text/plain; charset=utf-8";
      break;
  }
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n" + extra + "Connection: close\r\n\r\n" + text;
}

bool MetricsServer::Start(const std::string& address, int port, std::string& error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    error = "'" + address + "' is not an IPv4 address";
    return false;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int one = 1;
  if (listenFd_ < 0 || ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  socklen_t len = sizeof sa;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void MetricsServer::Stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    while (::write(wakeFds_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void MetricsServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    Answer(fd);
    ::close(fd);
  }
}

void MetricsServer::Answer(int fd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeMs);
  auto remaining = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  std::string received;
  HttpVerdict verdict = HttpVerdict::kIncomplete;
  while (verdict == HttpVerdict::kIncomplete) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, remaining());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) return;  // too slow, or the agent stops
    char buffer[2048];
    const size_t room = kMaxHttpRequest - received.size();
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, room), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    received.append(buffer, static_cast<size_t>(n));
    verdict = JudgeHttpRequest(received);
  }
  const std::string response = HttpResponse(verdict, verdict == HttpVerdict::kMetrics ? render_() : std::string());
  size_t sent = 0;
  while (sent < response.size()) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFds_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, remaining());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) return;
    const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}
