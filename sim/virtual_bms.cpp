#include "sim/virtual_bms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "link/bms_frame.h"
#include "link/hex_text.h"

namespace {

// A partial frame older than this is given up: the next request starts afresh.
constexpr uint64_t kFrameGapMs = 100;
constexpr uint8_t kExtraPercent = 98;  // the percentage byte of the long 0x03 forms

void PutWord(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

uint16_t WordOf(std::span<const uint8_t> data) { return static_cast<uint16_t>(data[0] << 8 | data[1]); }

bool InRange(uint8_t reg, uint8_t first, uint8_t last) { return reg >= first && reg <= last; }
bool IsParamWord(uint8_t reg) { return InRange(reg, 0x10, 0x48); }
bool IsCalibration(uint8_t reg) { return InRange(reg, 0xAD, 0xD7); }
bool IsText(uint8_t reg) { return InRange(reg, 0xA0, 0xA2); }

constexpr uint8_t kRegAfe = 0x00, kRegExit = 0x01, kRegBoot = 0x02;
constexpr uint8_t kRegBasic = 0x03, kRegCells = 0x04, kRegHardware = 0x05, kRegClock = 0x06;
constexpr uint8_t kRegCounters = 0xAA, kRegResistance = 0xF6;
constexpr uint8_t kRegIdleCal = 0xAD, kRegChargeCal = 0xAE, kRegDischargeCal = 0xAF;

std::vector<uint8_t> EncodeBasicInfo(const SimOptions& options, const SimRegisters& regs, const LiveValues& live) {
  std::vector<uint8_t> d;
  PutWord(d, static_cast<unsigned>(live.totalVoltage));
  PutWord(d, static_cast<uint16_t>(live.current));
  PutWord(d, static_cast<unsigned>(live.remainCap));
  PutWord(d, regs.words[0x10]);
  PutWord(d, regs.words[0x17]);
  PutWord(d, regs.words[0x15]);
  PutWord(d, live.balance & 0xFFFF);
  PutWord(d, live.balance >> 16);
  PutWord(d, live.protect);
  d.push_back(options.softwareVersion);
  d.push_back(live.rsoc);
  d.push_back(live.fet);
  d.push_back(static_cast<uint8_t>(live.cellCount));
  d.push_back(static_cast<uint8_t>(live.ntcCount));
  for (int j = 0; j < live.ntcCount; ++j) PutWord(d, live.ntcTemp[j]);
  auto capacities = [&] {
    PutWord(d, static_cast<unsigned>(live.fullChargeCap));
    PutWord(d, static_cast<unsigned>(live.remainCap));
    PutWord(d, live.balanceCurrent);
  };
  switch (options.basicForm) {
    case 24: d.push_back(kExtraPercent); break;
    case 29: capacities(); break;
    case 32:
      d.insert(d.end(), {kExtraPercent, 0, 0});
      capacities();
      break;
    default: break;
  }
  return d;
}

uint8_t Bcd(unsigned value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

// Seconds, minutes, hours, day, month, year within the century, in BCD.
std::vector<uint8_t> EncodeClock(int64_t secondsSince1970) {
  using namespace std::chrono;
  const sys_seconds moment{seconds{secondsSince1970}};
  const auto day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};
  return {Bcd(static_cast<unsigned>(time.seconds().count())),
          Bcd(static_cast<unsigned>(time.minutes().count())),
          Bcd(static_cast<unsigned>(time.hours().count())),
          Bcd(static_cast<unsigned>(date.day())),
          Bcd(static_cast<unsigned>(date.month())),
          Bcd(static_cast<unsigned>(static_cast<int>(date.year()) % 100))};
}

std::string HexData(std::span<const uint8_t> data) { return data.empty() ? "-" : HexDigits(data); }

}  // namespace

bool SimRequest::IsRead() const { return command == kCmdRead; }
bool SimRequest::IsWrite() const { return command == kCmdWrite; }

std::string FormatRequest(const SimRequest& request) {
  char head[48];
  std::snprintf(head, sizeof head, "%llu %s 0x%02X ", static_cast<unsigned long long>(request.atMs),
                request.IsRead() ? "read" : "write", request.reg);
  return head + HexData(request.data) + " " + request.outcome;
}

struct VirtualBms::Frame {
  uint8_t command;
  uint8_t reg;
  std::span<const uint8_t> data;
};

enum class VirtualBms::Verdict { kOk, kRefused, kUnknown, kNoAnswer };

VirtualBms::VirtualBms(SimOptions options)
    : options_(std::move(options)),
      active_(DefaultRegisters(options_)),
      staged_(active_),
      resistances_(DefaultResistances()) {}

VirtualBms::~VirtualBms() = default;

void VirtualBms::AttachBootloader(std::unique_ptr<SimBootloader> bootloader) { bootloader_ = std::move(bootloader); }

LiveValues VirtualBms::Live(uint64_t nowMs) const { return ComputeLive(options_, active_, resistances_, nowMs); }

std::vector<SimReply> VirtualBms::OnBytes(std::span<const uint8_t> data, uint64_t nowMs) {
  std::vector<SimReply> out;
  if (!pending_.empty() && nowMs > lastByteMs_ + kFrameGapMs) {
    // The rest of that frame never came; its bytes were not a request.
    std::vector<uint8_t> stale;
    stale.swap(pending_);
    Offer(stale, nowMs, out);
  }
  pending_.insert(pending_.end(), data.begin(), data.end());
  lastByteMs_ = nowMs;
  Parse(nowMs, out);
  if (options_.silent) out.clear();
  return out;
}

// Takes every whole request frame from the received bytes.  A byte that
// cannot start one (not 0xDD, no command byte after it, an impossible
// length, a wrong checksum or end byte) is passed on and the search goes on
// from the next byte, so the model finds the next frame after any garbage.
void VirtualBms::Parse(uint64_t nowMs, std::vector<SimReply>& out) {
  size_t pos = 0;
  while (pos < pending_.size()) {
    std::span<const uint8_t> rest = std::span(pending_).subspan(pos);
    if (bootloader_ && bootloader_->Active()) {
      Offer(rest, nowMs, out);
      pos = pending_.size();
      break;
    }
    if (rest[0] != kFrameStart) {
      size_t skip = 1;
      while (skip < rest.size() && rest[skip] != kFrameStart) ++skip;
      Offer(rest.first(skip), nowMs, out);
      pos += skip;
      continue;
    }
    if (rest.size() < 2) break;
    if (rest[1] != kCmdRead && rest[1] != kCmdWrite) {
      Offer(rest.first(1), nowMs, out);
      ++pos;
      continue;
    }
    if (rest.size() < 4) break;
    const size_t n = rest[3];
    if (n > kMaxRequestData) {
      Offer(rest.first(1), nowMs, out);
      ++pos;
      continue;
    }
    if (rest.size() < n + 7) break;
    const uint16_t check = FrameChecksum(rest.subspan(2, n + 2));
    if (rest[4 + n] != (check >> 8) || rest[5 + n] != (check & 0xFF) || rest[6 + n] != kFrameEnd) {
      Offer(rest.first(1), nowMs, out);
      ++pos;
      continue;
    }
    HandleFrame(Frame{rest[1], rest[2], rest.subspan(4, n)}, nowMs, out);
    pos += n + 7;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void VirtualBms::Offer(std::span<const uint8_t> bytes, uint64_t nowMs, std::vector<SimReply>& out) {
  if (!bootloader_ || bytes.empty()) return;
  for (SimReply& reply : bootloader_->OnBytes(bytes, nowMs)) out.push_back(std::move(reply));
}

void VirtualBms::HandleFrame(const Frame& frame, uint64_t nowMs, std::vector<SimReply>& out) {
  SimRequest request{nowMs, frame.command, frame.reg, {frame.data.begin(), frame.data.end()}, "ok"};
  const uint8_t direction = frame.command == kCmdRead ? kSimRead : kSimWrite;
  // The first fault of a kind that matches this request, used up by one.
  auto hit = [&](SimFault::Kind kind) -> const SimFault* {
    for (SimFault& fault : options_.faults) {
      if (fault.kind != kind || !fault.Matches(frame.reg, direction)) continue;
      if (fault.remaining > 0) --fault.remaining;
      return &fault;
    }
    return nullptr;
  };

  const bool fallenSilent = options_.silentAfter == 0;
  if (options_.silentAfter > 0) --options_.silentAfter;
  if (options_.silent || fallenSilent || hit(SimFault::kSilent)) {
    request.outcome = "silent";
    Record(std::move(request));
    return;
  }
  std::vector<uint8_t> data;
  Verdict verdict = hit(SimFault::kRefuse) ? Verdict::kRefused : Execute(frame, nowMs, data);
  if (verdict == Verdict::kUnknown && options_.unknownSilent) verdict = Verdict::kNoAnswer;
  if (verdict == Verdict::kNoAnswer) {
    request.outcome = "silent";
    Record(std::move(request));
    return;
  }
  if (verdict != Verdict::kOk) {
    request.outcome = verdict == Verdict::kUnknown ? "unknown" : "refused";
    data.clear();
  }
  SimReply reply{0, BuildReply(frame.reg, verdict == Verdict::kOk ? 0 : kStatusRefused, data)};
  if (hit(SimFault::kBadChecksum)) {
    reply.bytes[reply.bytes.size() - 2] ^= 0x5A;
    request.outcome += ",badsum";
  }
  if (const SimFault* delay = hit(SimFault::kDelay)) {
    reply.delayMs = delay->delayMs;
    request.outcome += ",delay=" + std::to_string(delay->delayMs);
  }
  Record(std::move(request));
  out.push_back(std::move(reply));
  if (frame.reg == kRegBoot && frame.command == kCmdWrite && verdict == Verdict::kOk && bootloader_)
    bootloader_->Handover(WordOf(frame.data));
}

void VirtualBms::Record(SimRequest request) {
  if (sink_) sink_(request);
  if (options_.keepRequests) requests_.push_back(std::move(request));
}

VirtualBms::Verdict VirtualBms::Execute(const Frame& frame, uint64_t nowMs, std::vector<uint8_t>& data) {
  if (options_.lacking.test(frame.reg)) return Verdict::kUnknown;
  if (frame.command == kCmdRead) return ReadRegister(frame.reg, nowMs, data);
  return WriteRegister(frame.reg, frame.data, nowMs);
}

VirtualBms::Verdict VirtualBms::ReadRegister(uint8_t reg, uint64_t nowMs, std::vector<uint8_t>& data) {
  const SimRegisters& regs = Visible();
  if (reg == kRegAfe) {
    if (!options_.afeCode) return Verdict::kNoAnswer;
    PutWord(data, *options_.afeCode);
  } else if (reg == kRegBasic) {
    data = EncodeBasicInfo(options_, active_, Live(nowMs));
  } else if (reg == kRegCells) {
    const LiveValues live = Live(nowMs);
    for (int i = 0; i < live.cellCount; ++i) PutWord(data, live.cellMv[i]);
  } else if (reg == kRegHardware) {
    std::string text =
        options_.hardwareText.empty() ? "VBMS-" + std::to_string(options_.cellCount) + "S-SIM" : options_.hardwareText;
    data.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), kMaxReplyData)));
  } else if (reg == kRegClock) {
    if (!options_.clock) return Verdict::kUnknown;
    data = EncodeClock(options_.clockBase + static_cast<int64_t>(nowMs / 1000));
  } else if (IsParamWord(reg) || IsCalibration(reg)) {
    PutWord(data, regs.words[reg]);
  } else if (IsText(reg)) {
    const std::string& text = regs.texts[reg - 0xA0];
    data.push_back(static_cast<uint8_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  } else if (reg == kRegCounters) {
    for (uint16_t count : regs.counters) PutWord(data, count);
  } else if (reg == kRegResistance) {
    for (int16_t r : resistances_) PutWord(data, static_cast<uint16_t>(r));
  } else {
    return Verdict::kUnknown;
  }
  return Verdict::kOk;
}

VirtualBms::Verdict VirtualBms::WriteRegister(uint8_t reg, std::span<const uint8_t> data, uint64_t nowMs) {
  const bool word = data.size() == 2;
  if (reg == kRegAfe) {
    if (!word || WordOf(data) != 0x3A1D) return Verdict::kRefused;
    if (!inFactoryMode_) staged_ = active_;
    inFactoryMode_ = true;
    return Verdict::kOk;
  }
  if (reg == kRegExit) {
    if (!word) return Verdict::kRefused;
    const uint16_t code = WordOf(data);
    if (code != 0x0000 && code != 0x2828 && code != 0x2829) return Verdict::kRefused;
    // 0x2828 and 0x2829 re-initialise the BMS with what was written; 0x0000
    // leaves factory mode without taking it on.
    if (inFactoryMode_ && code != 0x0000) active_ = staged_;
    inFactoryMode_ = false;
    lastExitCode_ = code;
    return Verdict::kOk;
  }
  if (reg == kRegBoot) return word ? Verdict::kOk : Verdict::kRefused;
  if (reg == kRegResistance) {
    // Written outside factory mode; a short block sets the cells it carries.
    for (size_t k = 0; k < resistances_.size() && 2 * k + 1 < data.size(); ++k)
      resistances_[k] = static_cast<int16_t>(WordOf(data.subspan(2 * k)));
    return Verdict::kOk;
  }
  if (IsParamWord(reg) || IsCalibration(reg) || IsText(reg)) {
    if (!inFactoryMode_) return Verdict::kRefused;
    return WriteFactory(reg, data, nowMs);
  }
  if (InRange(reg, kRegBasic, kRegClock) || reg == kRegCounters) return Verdict::kRefused;
  return Verdict::kUnknown;
}

VirtualBms::Verdict VirtualBms::WriteFactory(uint8_t reg, std::span<const uint8_t> data, uint64_t nowMs) {
  if (IsText(reg)) {
    if (data.empty()) return Verdict::kRefused;
    const size_t length = std::min<size_t>({data[0], data.size() - 1, 31});
    staged_.texts[reg - 0xA0].assign(data.begin() + 1, data.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    return Verdict::kOk;
  }
  if (data.size() != 2) return Verdict::kRefused;
  const uint16_t value = WordOf(data);
  staged_.words[reg] = value;
  // A current calibration makes the current measured right now read the
  // value written: the idle one moves the zero, the others set the gain of
  // their direction.
  const double measured = MeasuredCurrent(options_, nowMs) + staged_.currentOffset;
  auto gain = [](double wanted, double now) { return std::clamp(wanted / now, 0.1, 10.0); };
  if (reg == kRegIdleCal) {
    staged_.currentOffset = static_cast<int16_t>(value) - MeasuredCurrent(options_, nowMs);
  } else if (reg == kRegChargeCal && value && measured > 0.5) {
    staged_.chargeGain = gain(value, measured);
  } else if (reg == kRegDischargeCal && value && measured < -0.5) {
    staged_.dischargeGain = gain(value, -measured);
  }
  return Verdict::kOk;
}
