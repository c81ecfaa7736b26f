#include "link/transactions.h"

#include <algorithm>

#include "link/bms_frame.h"

namespace {

constexpr size_t kMaxReplyLength = kMaxReplyData + 7;
constexpr size_t kMaxFrameLength = 255 + 7;  // what a reply's n byte can announce

// The time left to one phase of an attempt, and the stop request.
class Deadline {
 public:
  Deadline(Clock& clock, uint32_t ms, const std::stop_token& stop) : clock_(clock), ms_(ms), stop_(stop) { Restart(); }
  void Restart() { start_ = clock_.TickMs(); }
  bool Over() const { return stop_.stop_requested() || clock_.TickMs() - start_ >= ms_; }

 private:
  Clock& clock_;
  uint32_t ms_;
  const std::stop_token& stop_;
  uint64_t start_ = 0;
};

// Reads into buf[have..want) until it is full or, after a read that left it
// short, the deadline is over.  One Read may itself wait up to its own total
// time-out, so a silent line costs about a second per Read.  Returns the
// count now held.
size_t Collect(ByteLink& link, uint8_t* buf, size_t have, size_t want, const Deadline& deadline) {
  while (have < want) {
    have += link.Read(buf + have, want - have);
    if (have < want && deadline.Over()) break;
  }
  return have;
}

ReplyOutcome Incomplete(size_t have) { return have == 0 ? ReplyOutcome::kNoReply : ReplyOutcome::kShortReply; }

// Status bit 7 clear and the checksum over status, n and data matches.
ReplyOutcome CheckReply(const uint8_t* reply, size_t length) {
  const size_t n = reply[3];
  if (6 + n > length) return ReplyOutcome::kShortReply;
  if (reply[2] & kStatusRefused) return ReplyOutcome::kRefused;
  uint16_t check = FrameChecksum(std::span<const uint8_t>(reply + 2, n + 2));
  const bool match = reply[4 + n] == (check >> 8) && reply[5 + n] == (check & 0xFF);
  return match ? ReplyOutcome::kAnswered : ReplyOutcome::kBadChecksum;
}

// A reply shorter than expected that is still a whole frame by its own n
// (a refusal carries no data) tells why by its status and checksum; one that
// would pass both still has the wrong length.
ReplyOutcome ShortEnd(const uint8_t* reply, size_t have) {
  if (have >= 4 && reply[3] + 7u <= have) {
    const ReplyOutcome end = CheckReply(reply, reply[3] + 7u);
    if (end != ReplyOutcome::kAnswered) return end;
  }
  return ReplyOutcome::kShortReply;
}

struct Exchange {
  std::vector<uint8_t> request;
  uint8_t reg;
  size_t fixedLength;  // whole reply length of the word transactions; 0: a block reply
  uint32_t deadlineMs;
};

// One attempt: pause, drop stale input, send, and collect the reply to
// `reg`.  A complete reply that echoes another register is the late answer
// to an earlier request, or another device talking; it is read past within
// the same deadline, at most kMaxSkippedBytes of it, and the deadline is
// looked at after every frame so that a peer that never pauses cannot keep
// the attempt alive.  A frame that begins as our own request did is the
// line sending it back (a loopback, or an adapter that echoes).
ReplyOutcome Attempt(ByteLink& link, const Exchange& x, const std::stop_token& stop, uint8_t (&reply)[kMaxReplyLength],
                     size_t& length) {
  Clock& clock = link.LinkClock();
  Pause(clock, 10);
  link.DiscardInput();
  if (!link.Write(x.request.data(), x.request.size())) return ReplyOutcome::kWriteFailed;
  Deadline deadline(clock, x.deadlineMs, stop);
  size_t skipped = 0;
  bool echoed = false;
  auto skippedEnd = [&] { return echoed ? ReplyOutcome::kEchoed : ReplyOutcome::kOtherRegister; };
  for (;;) {
    if (size_t have = Collect(link, reply, 0, 4, deadline); have < 4) {
      return skipped > 0 ? skippedEnd() : Incomplete(have);
    }
    if (reply[1] == x.reg) break;
    echoed = echoed || std::equal(reply, reply + 4, x.request.begin());
    const size_t frame = reply[3] + 7u;
    skipped += frame;
    uint8_t rest[kMaxFrameLength];
    if (skipped > kMaxSkippedBytes || Collect(link, rest, 0, frame - 4, deadline) < frame - 4 || deadline.Over()) {
      return skippedEnd();
    }
  }
  length = x.fixedLength;
  if (length == 0) {
    if (reply[3] > kMaxReplyData) return ReplyOutcome::kTooLong;
    length = reply[3] + 7u;
    deadline.Restart();
  }
  if (size_t have = Collect(link, reply, 4, length, deadline); have < length) return ShortEnd(reply, have);
  return CheckReply(reply, length);
}

// Up to three attempts; the reply is in `reply` when the result is
// kAnswered.  Tells the link the most telling attempt's end.
TransactionResult Transact(ByteLink& link, const Exchange& x, const std::stop_token& stop,
                           uint8_t (&reply)[kMaxReplyLength]) {
  ReplyOutcome told = ReplyOutcome::kNoReply;
  for (int attempt = 0; attempt < kTransactionAttempts && !stop.stop_requested(); ++attempt) {
    size_t length = 0;
    const ReplyOutcome end = Attempt(link, x, stop, reply, length);
    if (end == ReplyOutcome::kAnswered) {
      told = end;
      break;
    }
    if (attempt == 0 || end != ReplyOutcome::kNoReply) told = end;
  }
  if (told != ReplyOutcome::kAnswered && stop.stop_requested()) told = ReplyOutcome::kStopped;
  link.EndTransaction(told);
  return {told};
}

}  // namespace

TransactionResult WriteWord(ByteLink& link, uint8_t reg, uint16_t value, std::stop_token stop) {
  const uint8_t data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
  uint8_t reply[kMaxReplyLength];
  return Transact(link, {BuildRequest(kCmdWrite, reg, data), reg, 7, kWordDeadlineMs}, stop, reply);
}

TransactionResult ReadWord(ByteLink& link, uint8_t reg, uint16_t& value, std::stop_token stop) {
  uint8_t reply[kMaxReplyLength];
  const TransactionResult result =
      Transact(link, {BuildRequest(kCmdRead, reg, {}), reg, 9, kWordDeadlineMs}, stop, reply);
  if (result) value = static_cast<uint16_t>(reply[4] * 256 + reply[5]);
  return result;
}

TransactionResult ReadBlock(ByteLink& link, uint8_t reg, BlockBuffer& out, std::stop_token stop) {
  uint8_t reply[kMaxReplyLength];
  const TransactionResult result =
      Transact(link, {BuildRequest(kCmdRead, reg, {}), reg, 0, kBlockDeadlineMs}, stop, reply);
  if (result) std::copy(reply + 3, reply + 4 + reply[3], out.begin());
  return result;
}

TransactionResult WriteBlock(ByteLink& link, uint8_t reg, std::span<const uint8_t> payload, std::stop_token stop) {
  if (payload.empty()) {
    link.EndTransaction(ReplyOutcome::kWriteFailed);
    return {ReplyOutcome::kWriteFailed};
  }
  size_t n = std::min<size_t>({payload[0], kMaxRequestData, payload.size() - 1});
  uint8_t reply[kMaxReplyLength];
  return Transact(link, {BuildRequest(kCmdWrite, reg, payload.subspan(1, n)), reg, 7, kBlockDeadlineMs}, stop, reply);
}

TransactionResult EnterFactoryMode(ByteLink& link) { return WriteWord(link, 0x00, kFactoryEntryCode); }

TransactionResult ExitFactoryMode(ByteLink& link, uint16_t exitCode) { return WriteWord(link, 0x01, exitCode); }
