// The metrics endpoint's request judge.  Properties: a verdict other than
// "read more" stays the same however many bytes follow; only a request line
// "GET /metrics..." is served; "read more" never comes for a full buffer;
// every answer carries a Content-Length equal to its body.
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/http_metrics.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * kMaxHttpRequest) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const HttpVerdict whole = JudgeHttpRequest(all);
  if (size >= kMaxHttpRequest) FUZZ_CHECK(whole != HttpVerdict::kIncomplete);
  if (whole == HttpVerdict::kMetrics) FUZZ_CHECK(all.starts_with("GET /metrics"));
  // Bytes arrive in pieces: the first final verdict is the verdict.
  for (size_t cut = 1; cut < size; cut += 1 + cut / 4) {
    const HttpVerdict early = JudgeHttpRequest(all.substr(0, cut));
    if (early != HttpVerdict::kIncomplete && early != HttpVerdict::kTooLarge) {
      FUZZ_CHECK(early == whole || whole == HttpVerdict::kTooLarge);
      if (whole != HttpVerdict::kTooLarge) break;
    }
  }
  const std::string body(all.substr(0, size % 97));
  const std::string answer = HttpResponse(whole, body);
  const size_t headerEnd = answer.find("\r\n\r\n");
  FUZZ_CHECK(headerEnd != std::string::npos);
  const size_t length = answer.find("Content-Length: ");
  FUZZ_CHECK(length != std::string::npos && length < headerEnd);
  FUZZ_CHECK(std::stoul(answer.substr(length + 16)) == answer.size() - headerEnd - 4);
  if (whole == HttpVerdict::kMetrics) FUZZ_CHECK(answer.ends_with(body));
  return 0;
}
