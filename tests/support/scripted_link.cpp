#include "tests/support/scripted_link.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "link/hex_text.h"

std::string HexBytes(std::span<const uint8_t> bytes) { return HexDigits(bytes, " "); }

std::vector<uint8_t> ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int nibble = -1;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    if (nibble < 0) {
      nibble = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return bytes;
}

bool ScriptedLink::Open(const std::string& device, int baudRate, int stopBitCode) {
  if (open_) return true;
  events_.push_back("open " + device + " " + std::to_string(baudRate) + " " + std::to_string(stopBitCode));
  if (failOpen || baudRate <= 0) return false;
  open_ = true;
  baud_ = baudRate;
  return true;
}

void ScriptedLink::SetParity(char letter) {
  events_.push_back(std::string("parity ") + letter);
  parity_ = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

bool ScriptedLink::Reconfigure(int baudRate, int stopBitCode) {
  events_.push_back("reconfigure " + std::to_string(baudRate) + " " + std::to_string(stopBitCode));
  if (baudRate <= 0) {
    Close();
    return false;
  }
  baud_ = baudRate;
  parity_ = 'N';
  open_ = true;
  return true;
}

void ScriptedLink::Close() {
  if (!open_) return;
  events_.push_back("close");
  open_ = false;
}

bool ScriptedLink::Write(const uint8_t* data, size_t count) {
  if (!open_) return false;
  std::vector<uint8_t> bytes(data, data + count);
  events_.push_back("write " + HexBytes(bytes));
  if (failWrite) return false;
  writes_.push_back({clock_.TickMs(), bytes});
  if (responder_) Schedule(responder_(bytes));
  return true;
}

void ScriptedLink::Inject(std::vector<uint8_t> bytes, uint64_t delayMs) {
  Schedule({Arrival{delayMs, std::move(bytes)}});
}

void ScriptedLink::Schedule(const std::vector<Arrival>& arrivals) {
  for (const Arrival& a : arrivals) {
    if (a.bytes.empty()) continue;
    const uint64_t at = clock_.TickMs() + a.delayMs;
    // After everything due at the same time or earlier: the queue stays in arrival order.
    auto pos =
        std::upper_bound(input_.begin(), input_.end(), at, [](uint64_t t, const Pending& p) { return t < p.atMs; });
    input_.insert(pos, Pending{at, a.bytes});
    pendingBytes_ += a.bytes.size();
  }
}

uint8_t ScriptedLink::TakeByte() {
  Pending& front = input_.front();
  const uint8_t byte = front.bytes[front.taken++];
  if (front.taken == front.bytes.size()) input_.pop_front();
  --pendingBytes_;
  return byte;
}

size_t ScriptedLink::Read(uint8_t* buffer, size_t count) {
  if (!open_ || count == 0) return 0;
  const uint64_t q = 14400 / static_cast<uint64_t>(baud_);
  const uint64_t start = clock_.TickMs();
  const uint64_t totalEnd = start + (q + 1) * count + 1000;
  const uint64_t interval = q + 21;
  if (input_.empty() || input_.front().atMs > totalEnd) {
    clock_.Set(totalEnd);
    return 0;
  }
  size_t got = 0;
  uint64_t now = std::max(start, input_.front().atMs);
  while (got < count) {
    if (!input_.empty() && input_.front().atMs <= now) {
      buffer[got++] = TakeByte();
      continue;
    }
    if (!input_.empty() && input_.front().atMs - now <= interval && input_.front().atMs <= totalEnd) {
      now = input_.front().atMs;
      continue;
    }
    now = std::min(now + interval, totalEnd);
    break;
  }
  clock_.Set(now);
  return got;
}

void ScriptedLink::DiscardInput() {
  events_.push_back("discard");
  // Only what has already arrived is dropped; later bytes are still on the way.
  while (!input_.empty() && input_.front().atMs <= clock_.TickMs()) {
    pendingBytes_ -= input_.front().bytes.size() - input_.front().taken;
    input_.pop_front();
  }
}
