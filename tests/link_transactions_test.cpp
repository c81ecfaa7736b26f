// The register transactions against a scripted BMS on a virtual clock: the
// frames they send, the replies they accept, their retries and what each
// costs in (virtual) time.  One test runs over a pseudo-terminal in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include "link/bms_frame.h"
#include "link/link_problem.h"
#include "link/transactions.h"
#include "platform/serial_port.h"
#include "tests/support/scripted_link.h"

namespace {

// What the BMS sends back to its first, second, ... request; requests
// beyond the list meet silence.
using Script = std::vector<std::vector<Arrival>>;

// Runs one transaction and renders its output: the value of ReadWord, the
// stored block (count byte first) of ReadBlock, nothing for the writes.
using Transaction = std::function<bool(ScriptedLink&, std::string& output)>;

Transaction ReadWordOf(uint8_t reg) {
  return [reg](ScriptedLink& link, std::string& output) {
    uint16_t value = 0;
    const bool ok = ReadWord(link, reg, value);
    output = std::to_string(value);
    return ok;
  };
}

Transaction ReadBlockOf(uint8_t reg) {
  return [reg](ScriptedLink& link, std::string& output) {
    BlockBuffer block{};
    const bool ok = ReadBlock(link, reg, block);
    output = HexBytes(std::span<const uint8_t>(block.data(), block[0] + 1u));
    return ok;
  };
}

Transaction WriteWordOf(uint8_t reg, uint16_t value) {
  return [=](ScriptedLink& link, std::string&) { return WriteWord(link, reg, value); };
}

Transaction WriteBlockOf(uint8_t reg, std::vector<uint8_t> payload) {
  return [=](ScriptedLink& link, std::string&) { return WriteBlock(link, reg, payload); };
}

std::vector<uint8_t> Reply(uint8_t reg, std::vector<uint8_t> data, uint8_t status = 0x00) {
  return BuildReply(reg, status, data);
}

std::vector<uint8_t> Bytes(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `count` back-to-back replies of `reg`, each with `size` data bytes.
std::vector<uint8_t> ManyReplies(uint8_t reg, int count, size_t size) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes = Concat(bytes, Reply(reg, Bytes(size)));
  return bytes;
}

struct Case {
  const char* name;
  Transaction run;
  Script script;
  bool ok;
  std::string output;        // checked when not empty
  size_t requests;           // how many requests went out
  uint64_t minMs, maxMs;     // virtual time the whole transaction took
  std::string firstRequest;  // checked when not empty
};

const std::vector<uint8_t> kWriteDone = ParseHex("DD A0 00 00 00 00 77");
const Script kSilent = {};

std::vector<Case> Cases() {
  const std::vector<uint8_t> value4000 = ParseHex("DD 10 00 02 0F A0 FF 4F 77");
  const std::vector<uint8_t> refused = Reply(0x10, {0x0F, 0xA0}, 0x80);
  // Checksum over echo, n and data instead of status, n and data.
  const std::vector<uint8_t> sumOverEcho = ParseHex("DD 10 00 02 0F A0 FF 3F 77");
  const std::vector<uint8_t> n101 = Reply(0x03, Bytes(101));
  const std::vector<uint8_t> payload200 = Concat({200}, Bytes(200, 1));
  // clang-format off
  return {
      {"ReadWordTakesTheValue", ReadWordOf(0x10), {{{5, value4000}}}, true, "4000", 1, 0, 100,
       "DD A5 10 00 FF F0 77"},
      {"RefusedStatusFailsThreeTimes", ReadWordOf(0x10),
       {{{5, refused}}, {{5, refused}}, {{5, refused}}}, false, "0", 3, 0, 300, ""},
      {"ChecksumOverTheEchoFails", ReadWordOf(0x10),
       {{{5, sumOverEcho}}, {{5, sumOverEcho}}, {{5, sumOverEcho}}}, false, "0", 3, 0, 300, ""},
      {"ReadBlockOfNoDataStoresTheCount", ReadBlockOf(0x03), {{{5, ParseHex("DD 03 00 00 00 00 77")}}},
       true, "00", 1, 0, 100, "DD A5 03 00 FF FD 77"},
      {"ReadBlockOfMoreThan100Fails", ReadBlockOf(0x03), {{{5, n101}}, {{5, n101}}, {{5, n101}}}, false,
       "", 3, 0, 400, ""},
      {"WriteBlockSendsTheFrame", WriteBlockOf(0xA0, {3, 0x41, 0x42, 0x43}), {{{5, kWriteDone}}}, true, "",
       1, 0, 100, "DD 5A A0 03 41 42 43 FE 97 77"},
      {"WriteBlockSendsAtMost127Bytes", WriteBlockOf(0xA0, payload200), {{{5, kWriteDone}}}, true, "", 1,
       0, 100, HexBytes(BuildRequest(kCmdWrite, 0xA0, std::span(payload200).subspan(1, 127)))},
      {"WriteWordAnsweredSecondTime", WriteWordOf(0x10, 0x0FA0), {{}, {{5, Reply(0x10, {})}}}, true, "", 2,
       1000, 1100, "DD 5A 10 02 0F A0 FF 3F 77"},
      {"ReadBlockAnsweredSecondTime", ReadBlockOf(0x04), {{}, {{5, Reply(0x04, {1, 2})}}}, true,
       "02 01 02", 2, 2000, 2100, ""},
      // The first attempt's answer comes after that attempt gave up and
      // before the second request: it is dropped, and the second reply
      // (another value) is the answer.
      {"LateReplyIsSkipped", ReadWordOf(0x10),
       {{{1010, Reply(0x10, {0x00, 0x01})}}, {{5, Reply(0x10, {0x00, 0x02})}}}, true, "2", 2, 1000, 1100,
       ""},
      // A late answer to an earlier request for another register arrives
      // first; it is read past within the same attempt.
      {"StaleReplyBeforeTheWord", ReadWordOf(0x10),
       {{{2, Reply(0x03, Bytes(5))}, {30, value4000}}}, true, "4000", 1, 0, 100, ""},
      {"StaleReplyBeforeTheBlock", ReadBlockOf(0x04),
       {{{2, Reply(0x03, Bytes(23))}, {60, Reply(0x04, {7, 8, 9})}}}, true, "03 07 08 09", 1, 0, 150, ""},
      {"StaleReplyOnlyFails", ReadWordOf(0x10),
       {{{2, Reply(0x11, {0, 1})}}, {{2, Reply(0x11, {0, 1})}}, {{2, Reply(0x11, {0, 1})}}}, false, "0", 3,
       3000, 3200, ""},
      // More than 512 bytes of other registers' replies before the answer:
      // the attempt gives up on them even though its deadline has not passed.
      {"SkippedBytesAreCapped", ReadWordOf(0x10),
       {{{1, ManyReplies(0x03, 6, 100)}, {2, value4000}},
        {{1, ManyReplies(0x03, 6, 100)}, {2, value4000}},
        {{1, ManyReplies(0x03, 6, 100)}, {2, value4000}}},
       false, "0", 3, 0, 300, ""},
      // Silence: each word attempt ends with one Read of about 1 s, each
      // block attempt with two before the 1500 ms deadline has passed.
      {"SilentReadWord", ReadWordOf(0x10), kSilent, false, "0", 3, 3000, 3200, ""},
      {"SilentWriteWord", WriteWordOf(0x01, 0x2828), kSilent, false, "", 3, 3000, 3200,
       "DD 5A 01 02 28 28 FF AD 77"},
      {"SilentReadBlock", ReadBlockOf(0x03), kSilent, false, "00", 3, 6000, 6300, ""},
      {"SilentWriteBlock", WriteBlockOf(0xF6, Concat({60}, Bytes(60))), kSilent, false, "", 3, 6000, 6300,
       ""},
  };
  // clang-format on
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TransactionCase : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST(Frame, ReadRequestForRegister3) { EXPECT_EQ(HexBytes(BuildRequest(kCmdRead, 0x03, {})), "DD A5 03 00 FF FD 77"); }

TEST_P(TransactionCase, Runs) {
  const Case& c = GetParam();
  size_t requests = 0;
  ScriptedLink link([&](const std::vector<uint8_t>&) {
    const size_t index = requests++;
    return index < c.script.size() ? c.script[index] : std::vector<Arrival>{};
  });
  ASSERT_TRUE(link.Open("/dev/ttyS0", 9600, 0));
  const uint64_t start = link.clock().TickMs();
  std::string output;
  EXPECT_EQ(c.run(link, output), c.ok);
  const uint64_t took = link.clock().TickMs() - start;

  if (!c.output.empty()) {
    EXPECT_EQ(output, c.output);
  }
  EXPECT_EQ(requests, c.requests);
  EXPECT_GE(took, c.minMs);
  EXPECT_LE(took, c.maxMs);
  if (!c.firstRequest.empty()) {
    ASSERT_FALSE(link.Writes().empty());
    EXPECT_EQ(HexBytes(link.Writes().front().bytes), c.firstRequest);
  }
  // Input is dropped before every request goes out.
  const auto& events = link.Events();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].rfind("write", 0) == 0) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(events[i - 1], "discard") << "event " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, TransactionCase, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Transactions, WriteRefusedByTheLineCostsNoWait) {
  ScriptedLink link;
  ASSERT_TRUE(link.Open("/dev/ttyS0", 9600, 0));
  link.failWrite = true;
  const uint64_t start = link.clock().TickMs();
  EXPECT_FALSE(WriteWord(link, 0x00, kFactoryEntryCode));
  EXPECT_EQ(link.Writes().size(), 0u);
  EXPECT_LT(link.clock().TickMs() - start, 100u);  // three pauses, no reads
}

TEST(Transactions, FactoryModeWords) {
  std::vector<std::string> sent;
  ScriptedLink link([&](const std::vector<uint8_t>& request) {
    sent.push_back(HexBytes(request));
    return std::vector<Arrival>{{5, Reply(request[2], {})}};
  });
  ASSERT_TRUE(link.Open("/dev/ttyS0", 9600, 0));
  EXPECT_TRUE(EnterFactoryMode(link));
  EXPECT_TRUE(ExitFactoryMode(link, kExitApply));
  EXPECT_EQ(sent, (std::vector<std::string>{"DD 5A 00 02 3A 1D FF A7 77", "DD 5A 01 02 28 28 FF AD 77"}));
}

// A peer that never stops talking, whatever it is asked: a BMS streaming its
// own data, or a device that prints text.  Every transaction gives up after
// its three attempts, each ending at its deadline.
TEST(Transactions, PeerThatKeepsTalking) {
  // clang-format off
  struct Stream {
    const char* name;
    std::vector<uint8_t> chunk;
    uint64_t everyMs;
  } streams[] = {
      // Fast talk runs into the cap on skipped bytes, slow talk into the deadline.
      {"foreign frames", Concat(Reply(0x03, Bytes(23)), Reply(0x04, Bytes(8))), 5},
      {"slow foreign frames", Reply(0x04, Bytes(8)), 100},
      {"text", {'V', 'B', 'A', 'T', '=', '5', '3', '.', '1', '2', 'V', '\r', '\n'}, 5},
  };
  // clang-format on
  // clang-format off
  struct Kind {
    const char* name;
    Transaction run;
    uint32_t deadlineMs;
  } kinds[] = {
      {"ReadWord", ReadWordOf(0x10), kWordDeadlineMs},
      {"WriteWord", WriteWordOf(0x10, 0x0FA0), kWordDeadlineMs},
      {"EnterFactoryMode", [](ScriptedLink& link, std::string&) { return EnterFactoryMode(link); },
       kWordDeadlineMs},
      {"ReadBlock", ReadBlockOf(0x05), kBlockDeadlineMs},
      {"WriteBlock", WriteBlockOf(0xF6, Concat({60}, Bytes(60))), kBlockDeadlineMs},
  };
  // clang-format on
  for (const Stream& stream : streams) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(stream.name) + " / " + kind.name);
      ScriptedLink link;
      ASSERT_TRUE(link.Open("/dev/ttyS0", 9600, 0));
      // Twenty seconds of talk: far beyond what three attempts may take.
      for (uint64_t t = 0; t < 20000; t += stream.everyMs) link.Inject(stream.chunk, t);
      const uint64_t start = link.clock().TickMs();
      std::string output;
      EXPECT_FALSE(kind.run(link, output));
      EXPECT_EQ(link.Writes().size(), 3u);
      EXPECT_LE(link.clock().TickMs() - start, 3u * (kind.deadlineMs + 100));
    }
  }
}

// The answer still comes through a stream of other registers' replies.
TEST(Transactions, AnswerAmongStreamedReplies) {
  ScriptedLink link([](const std::vector<uint8_t>&) { return std::vector<Arrival>{{40, Reply(0x10, {0x0F, 0xA0})}}; });
  ASSERT_TRUE(link.Open("/dev/ttyS0", 9600, 0));
  for (uint64_t t = 0; t < 20000; t += 10) link.Inject(Reply(0x03, Bytes(23)), t);
  uint16_t value = 0;
  EXPECT_TRUE(ReadWord(link, 0x10, value));
  EXPECT_EQ(value, 4000);
  EXPECT_EQ(link.Writes().size(), 1u);
}

// A stop request ends a transaction at the next read: no further attempt.
TEST(Transactions, StopRequestEndsTheTransaction) {
  ScriptedLink link;  // silent
  ASSERT_TRUE(link.Open("/dev/ttyS0", 9600, 0));
  std::stop_source stop;
  stop.request_stop();
  BlockBuffer block{};
  EXPECT_FALSE(ReadBlock(link, 0x03, block, stop.get_token()));
  EXPECT_TRUE(link.Writes().empty());

  // Asked to stop while its first attempt waits: that attempt's read ends it.
  std::stop_source later;
  size_t requests = 0;
  link.SetResponder([&](const std::vector<uint8_t>&) {
    ++requests;
    later.request_stop();
    return std::vector<Arrival>{};
  });
  const uint64_t start = link.clock().TickMs();
  EXPECT_EQ(ReadBlock(link, 0x03, block, later.get_token()).outcome, ReplyOutcome::kStopped);
  EXPECT_EQ(requests, 1u);
  EXPECT_LE(link.clock().TickMs() - start, 1100u);
}

#ifndef _WIN32
// The same over a real pseudo-terminal: a peer writes a frame of register
// 0x03 every 50 ms (too few bytes for the cap) while ReadWord asks for
// register 0x10.
TEST(Transactions, PeerThatKeepsTalkingOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  SerialPort port;
  ASSERT_TRUE(port.Open(ptsname(master), 9600, 0));

  std::atomic<bool> talking{true};
  std::thread peer([&] {
    const std::vector<uint8_t> frame = Reply(0x03, Bytes(23));
    uint8_t sink[256];
    // Ten seconds at most, so that a transaction that never ends still lets the test finish.
    for (int i = 0; talking && i < 200; ++i) {
      if (::write(master, frame.data(), frame.size()) < 0) { /* input queue full: drop */
      }
      while (::read(master, sink, sizeof sink) > 0) {
      }  // the requests
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  uint16_t value = 0;
  EXPECT_FALSE(ReadWord(port, 0x10, value));
  const auto took = std::chrono::steady_clock::now() - start;
  talking = false;
  peer.join();
  port.Close();
  ::close(master);
  // Three attempts of 10 ms + 500 ms each, with room for a loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(3 * kWordDeadlineMs));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
}
#endif

TEST(Transactions, OutcomeSaysHowTheAttemptsEnded) {
  const std::vector<uint8_t> value4000 = ParseHex("DD 10 00 02 0F A0 FF 4F 77");
  const std::vector<uint8_t> badSum = ParseHex("DD 10 00 02 0F A0 FF 3F 77");
  using Responder = ScriptedLink::Responder;
  auto always = [](std::vector<uint8_t> bytes) -> Responder {
    return [bytes](const std::vector<uint8_t>&) { return std::vector<Arrival>{{5, bytes}}; };
  };
  // clang-format off
  struct OutcomeCase {
    const char* name;
    Responder peer;
    ReplyOutcome outcome;
  } cases[] = {
      {"answered", always(value4000), ReplyOutcome::kAnswered},
      {"silence", [](const std::vector<uint8_t>&) { return std::vector<Arrival>{}; }, ReplyOutcome::kNoReply},
      {"refused", always(Reply(0x10, {0x0F, 0xA0}, 0x80)), ReplyOutcome::kRefused},
      {"refused without data", always(Reply(0x10, {}, 0x80)), ReplyOutcome::kRefused},
      {"whole frame of the wrong length", always(Reply(0x10, {})), ReplyOutcome::kShortReply},
      {"bad checksum", always(badSum), ReplyOutcome::kBadChecksum},
      {"other register", always(Reply(0x11, {0, 1})), ReplyOutcome::kOtherRegister},
      {"short reply", always(ParseHex("DD 10 00 02 0F")), ReplyOutcome::kShortReply},
      // A loopback plug: every request comes straight back.
      {"echo", [](const std::vector<uint8_t>& written) { return std::vector<Arrival>{{1, written}}; },
       ReplyOutcome::kEchoed},
      // Silence on the later attempts does not hide the refusal of the first.
      {"refused then silent",
       [n = 0, refused = Reply(0x10, {0, 0}, 0x80)](const std::vector<uint8_t>&) mutable {
         return n++ == 0 ? std::vector<Arrival>{{5, refused}} : std::vector<Arrival>{};
       },
       ReplyOutcome::kRefused},
  };
  // clang-format on
  for (OutcomeCase& c : cases) {
    ScriptedLink link(c.peer);
    ASSERT_TRUE(link.Open("/dev/ttyS0", 9600, 0));
    uint16_t value = 0;
    const TransactionResult result = ReadWord(link, 0x10, value);
    EXPECT_EQ(static_cast<bool>(result), c.outcome == ReplyOutcome::kAnswered) << c.name;
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(link.LastOutcome(), c.outcome) << c.name;
  }

  // An echoing half-duplex adapter with the BMS behind it still works.
  ScriptedLink link([&](const std::vector<uint8_t>& written) {
    return std::vector<Arrival>{{1, written}, {20, value4000}};
  });
  ASSERT_TRUE(link.Open("/dev/ttyS0", 9600, 0));
  uint16_t value = 0;
  EXPECT_TRUE(ReadWord(link, 0x10, value));
  EXPECT_EQ(value, 4000);
}

// A job goes on after a failed step (it still leaves factory mode), so the
// failure that made it fail must outlive the answers after it, and a line
// that watches failures from inside another wrapper must see it too.
TEST(Transactions, FailureKeepingLineKeepsTheFailureThatEndedTheJob) {
  auto scripted = std::make_unique<ScriptedLink>([n = 0](const std::vector<uint8_t>& written) mutable {
    const uint8_t reg = written[2];
    return n++ < kTransactionAttempts ? std::vector<Arrival>{{5, Reply(reg, {}, 0x80)}}
                                      : std::vector<Arrival>{{5, Reply(reg, {})}};  // the write's answer
  });
  auto inner = std::make_unique<FailureKeepingLine>(std::move(scripted));
  FailureKeepingLine* watcher = inner.get();
  FailureKeepingLine line(std::move(inner));
  ASSERT_TRUE(line.Open("/dev/ttyS0", 9600, 0));
  uint16_t value = 0;
  EXPECT_EQ(ReadWord(line, 0x10, value).outcome, ReplyOutcome::kRefused);
  EXPECT_TRUE(ExitFactoryMode(line, kExitKeep));
  EXPECT_EQ(line.LastOutcome(), ReplyOutcome::kAnswered);
  EXPECT_EQ(line.LastFailure().outcome, ReplyOutcome::kRefused);
  EXPECT_EQ(watcher->LastFailure().outcome, ReplyOutcome::kRefused);

  // A stop is no failure to explain.
  FailureKeepingLine stopped(std::make_unique<ScriptedLink>());
  ASSERT_TRUE(stopped.Open("/dev/ttyS0", 9600, 0));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(ReadWord(stopped, 0x10, value, stop.get_token()));
  EXPECT_FALSE(stopped.LastFailure().Known());
}
