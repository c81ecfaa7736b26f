#pragma once
// A small read-only HTTP endpoint for Prometheus: GET /metrics and nothing
// else.  A request may be at most kMaxHttpRequest bytes and must arrive
// within a few seconds; one connection is served at a time and closed after
// its answer.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

constexpr size_t kMaxHttpRequest = 8192;

enum class HttpVerdict {
  kIncomplete,        // the header has not ended yet: read more
  kMetrics,           // GET /metrics (a query string is ignored)
  kBadRequest,        // 400: not an HTTP/1.x request
  kNotFound,          // 404: another path
  kMethodNotAllowed,  // 405: another method
  kTooLarge,          // 431: no end of header within kMaxHttpRequest bytes
};

// Judges the bytes received so far on a connection.
HttpVerdict JudgeHttpRequest(std::string_view received);
// The whole answer for a verdict; `body` is used for kMetrics only.
std::string HttpResponse(HttpVerdict verdict, const std::string& body);

class MetricsServer {
 public:
  using Render = std::function<std::string()>;
  explicit MetricsServer(Render render) : render_(std::move(render)) {}
  ~MetricsServer() { Stop(); }
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds `address`:`port` (port 0 = any free one) and starts serving.
  bool Start(const std::string& address, int port, std::string& error);
  // The port bound, once started.
  int Port() const { return port_; }
  void Stop();

 private:
  void Serve();
  void Answer(int fd);

  Render render_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};
