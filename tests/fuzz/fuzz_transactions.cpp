// Reply bytes into the register transactions on the scripted link.  The
// input picks a transaction and then lists what the peer sends: answers to
// a given request, or talk at a fixed time whatever is asked.
// Properties: a transaction never outlasts its time bound and never sends
// more than three requests, each the right frame; a failed read leaves its
// output untouched; an accepted block reply carries at most 100 bytes.
#include <algorithm>
#include <vector>

#include "link/bms_frame.h"
#include "link/transactions.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/scripted_link.h"

namespace {

constexpr int kBaud = 9600;
constexpr uint64_t kQ = 14400 / kBaud;
// The longest a single Read may wait: the total time-out of the largest
// count an attempt asks for (the rest of a 255-byte frame).
constexpr uint64_t kLongestReadMs = (kQ + 1) * (255 + 7) + 1000;
constexpr uint64_t kPauseMs = 11;  // the 10 ms pause on a millisecond tick

// Each attempt's phases end within their deadline plus one Read that began
// before it; a word reply's remainder may need one Read more.
constexpr uint64_t kWordBoundMs = kTransactionAttempts * (kPauseMs + kWordDeadlineMs + 2 * kLongestReadMs);
constexpr uint64_t kBlockBoundMs = kTransactionAttempts * (kPauseMs + 2 * (kBlockDeadlineMs + kLongestReadMs));

struct Segment {
  int request;  // -1: sent at `delayMs` after the start, whatever is asked
  uint64_t delayMs;
  std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t kind = in.Byte() % 5;
  const uint8_t reg = in.Byte();
  const uint16_t word = in.Word();
  std::vector<Segment> segments;
  while (!in.Empty() && segments.size() < 256) {
    const uint8_t head = in.Byte();
    const uint16_t delay = in.Word();
    const auto bytes = in.Chunk();
    segments.push_back({head & 0x80 ? (head & 0x7F) % 3 : -1, delay, {bytes.begin(), bytes.end()}});
  }

  int requests = 0;
  ScriptedLink link([&](const std::vector<uint8_t>&) {
    std::vector<Arrival> arrivals;
    for (const Segment& s : segments)
      if (s.request == requests) arrivals.push_back({s.delayMs, s.bytes});
    ++requests;
    return arrivals;
  });
  link.Open("/dev/ttyFUZZ", kBaud, 0);
  for (const Segment& s : segments)
    if (s.request < 0) link.Inject(s.bytes, s.delayMs);

  const uint64_t start = link.clock().TickMs();
  std::vector<uint8_t> expectedRequest;
  uint64_t bound = kWordBoundMs;
  bool ok = false;
  switch (kind) {
    case 0: {
      uint16_t value = 0x5A5A;
      ok = ReadWord(link, reg, value);
      FUZZ_CHECK(ok || value == 0x5A5A);
      expectedRequest = BuildRequest(kCmdRead, reg, {});
      break;
    }
    case 1: {
      BlockBuffer block;
      block.fill(0xA5);
      ok = ReadBlock(link, reg, block);
      if (ok) {
        FUZZ_CHECK(block[0] <= kMaxReplyData);
      } else {
        FUZZ_CHECK(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xA5; }));
      }
      expectedRequest = BuildRequest(kCmdRead, reg, {});
      bound = kBlockBoundMs;
      break;
    }
    case 2: {
      ok = WriteWord(link, reg, word);
      const uint8_t bytes[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
      expectedRequest = BuildRequest(kCmdWrite, reg, bytes);
      break;
    }
    case 3: {
      std::vector<uint8_t> payload = {static_cast<uint8_t>(word & 0xFF)};
      for (int i = 0; i < 200; ++i) payload.push_back(static_cast<uint8_t>(i));
      ok = WriteBlock(link, reg, payload);
      expectedRequest =
          BuildRequest(kCmdWrite, reg, std::span<const uint8_t>(payload).subspan(1, std::min<size_t>(payload[0], 127)));
      bound = kBlockBoundMs;
      break;
    }
    default:
      ok = EnterFactoryMode(link);
      expectedRequest = BuildRequest(kCmdWrite, 0x00, std::vector<uint8_t>{0x3A, 0x1D});
      break;
  }
  const uint64_t took = link.clock().TickMs() - start;
  if (took > bound)
    std::fprintf(stderr, "took %llu ms, bound %llu ms\n", (unsigned long long)took, (unsigned long long)bound);
  FUZZ_CHECK(took <= bound);
  FUZZ_CHECK(requests >= 1 && requests <= kTransactionAttempts);
  FUZZ_CHECK(ok == (link.LastOutcome() == ReplyOutcome::kAnswered));
  for (const auto& w : link.Writes()) FUZZ_CHECK(w.bytes == expectedRequest);
  return 0;
}
