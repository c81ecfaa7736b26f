#include "link/transactions.h"

#include <algorithm>

#include "link/bms_frame.h"

namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kWordDeadlineMs = 500;
constexpr uint32_t kBlockDeadlineMs = 1500;
constexpr size_t kMaxReplyLength = kMaxReplyData + 7;

// Reads into buf[have..want) until it is full or, after a Read returns short,
// `deadline` ms have passed since `start`.  One Read may itself wait up to
// its own total time-out, so a silent line costs about a second per Read.
bool Collect(ByteLink& link, uint8_t* buf, size_t have, size_t want, uint64_t start,
             uint32_t deadline) {
  Clock& clock = link.LinkClock();
  while (have < want) {
    have += link.Read(buf + have, want - have);
    if (have >= want) break;
    if (clock.TickMs() - start >= deadline) return false;
  }
  return true;
}

// Status bit 7 clear and the checksum over status, n and data matches.
bool ReplyValid(const uint8_t* reply, size_t length) {
  const size_t n = reply[3];
  if (6 + n > length) return false;
  if (reply[2] & kStatusRefused) return false;
  uint16_t check = FrameChecksum(std::span<const uint8_t>(reply + 2, n + 2));
  return reply[4 + n] == (check >> 8) && reply[5 + n] == (check & 0xFF);
}

// One attempt: pause, drop stale input, send, and collect the reply to
// `reg`.  A complete reply that echoes another register is the late answer
// to an earlier request; it is skipped and reading goes on within the same
// deadline.  `fixedLength` is the whole reply length of the word
// transactions; 0 means a block reply whose length comes from its n.
// Returns the reply length, or 0 when the attempt failed.
size_t Attempt(ByteLink& link, const std::vector<uint8_t>& request, uint8_t reg,
               size_t fixedLength, uint32_t deadline, uint8_t (&reply)[kMaxReplyLength]) {
  Clock& clock = link.LinkClock();
  Pause(clock, 10);
  link.DiscardInput();
  if (!link.Write(request.data(), request.size())) return 0;
  uint64_t start = clock.TickMs();
  for (;;) {
    if (!Collect(link, reply, 0, 4, start, deadline)) return 0;
    if (reply[1] == reg) break;
    uint8_t stale[255 + 3];
    if (!Collect(link, stale, 0, reply[3] + 3u, start, deadline)) return 0;
  }
  size_t length = fixedLength;
  if (fixedLength == 0) {
    const size_t n = reply[3];
    if (n > kMaxReplyData) return 0;
    length = n + 7;
    start = clock.TickMs();
  }
  if (!Collect(link, reply, 4, length, start, deadline)) return 0;
  return ReplyValid(reply, length) ? length : 0;
}

size_t Transact(ByteLink& link, const std::vector<uint8_t>& request, uint8_t reg,
                size_t fixedLength, uint32_t deadline, uint8_t (&reply)[kMaxReplyLength]) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (size_t length = Attempt(link, request, reg, fixedLength, deadline, reply)) return length;
  }
  return 0;
}

}  // namespace

bool WriteWord(ByteLink& link, uint8_t reg, uint16_t value) {
  const uint8_t data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
  uint8_t reply[kMaxReplyLength];
  return Transact(link, BuildRequest(kCmdWrite, reg, data), reg, 7, kWordDeadlineMs, reply) != 0;
}

bool ReadWord(ByteLink& link, uint8_t reg, uint16_t& value) {
  uint8_t reply[kMaxReplyLength];
  if (!Transact(link, BuildRequest(kCmdRead, reg, {}), reg, 9, kWordDeadlineMs, reply)) return false;
  value = static_cast<uint16_t>(reply[4] * 256 + reply[5]);
  return true;
}

bool ReadBlock(ByteLink& link, uint8_t reg, BlockBuffer& out) {
  uint8_t reply[kMaxReplyLength];
  if (!Transact(link, BuildRequest(kCmdRead, reg, {}), reg, 0, kBlockDeadlineMs, reply)) return false;
  const size_t n = reply[3];
  std::copy(reply + 3, reply + 4 + n, out.begin());
  return true;
}

bool WriteBlock(ByteLink& link, uint8_t reg, std::span<const uint8_t> payload) {
  if (payload.empty()) return false;
  size_t n = std::min<size_t>({payload[0], kMaxRequestData, payload.size() - 1});
  uint8_t reply[kMaxReplyLength];
  return Transact(link, BuildRequest(kCmdWrite, reg, payload.subspan(1, n)), reg, 7,
                  kBlockDeadlineMs, reply) != 0;
}

bool EnterFactoryMode(ByteLink& link) { return WriteWord(link, 0x00, kFactoryEntryCode); }

bool ExitFactoryMode(ByteLink& link, uint16_t exitCode) { return WriteWord(link, 0x01, exitCode); }
