#include "agent/alert_rules.h"

#include <algorithm>

namespace {

bool LowKind(AlertKind kind) { return kind == AlertKind::kCellLow || kind == AlertKind::kTempLow; }

std::string QuantityText(double q) { return JsonNumber(q, 3); }

}  // namespace

std::optional<double> AlertQuantity(AlertKind kind, const PackReading& reading, uint64_t nowMs) {
  if (kind == AlertKind::kSilent) return (nowMs - std::min(nowMs, reading.lastGoodMs)) / 1000.0;
  if (!reading.online) return std::nullopt;
  const PackStatus& s = reading.status;
  const int cells = ShownCells(s), sensors = ShownSensors(s);
  switch (kind) {
    case AlertKind::kCellDelta:
      if (!cells) return std::nullopt;
      return CellRangeOf(s).DifferenceMv();
    case AlertKind::kCellLow:
      if (!cells) return std::nullopt;
      return CellRangeOf(s).lowestMv / 1000.0;
    case AlertKind::kCellHigh:
      if (!cells) return std::nullopt;
      return CellRangeOf(s).highestMv / 1000.0;
    case AlertKind::kTempLow:
    case AlertKind::kTempHigh: {
      if (!sensors) return std::nullopt;
      double low = SensorCelsius(s, 0), high = low;
      for (int i = 1; i < sensors; ++i) {
        low = std::min(low, SensorCelsius(s, i));
        high = std::max(high, SensorCelsius(s, i));
      }
      return kind == AlertKind::kTempLow ? low : high;
    }
    case AlertKind::kProtection: {
      int bits = 0;
      for (int bit = 0; bit < kProtectionBits; ++bit) bits += (s.protectStatus >> bit) & 1;
      return bits;
    }
    case AlertKind::kSilent: break;
  }
  return std::nullopt;
}

bool AlertTracker::Breached(double q) const {
  if (rule_.kind == AlertKind::kProtection) return q > 0;
  return LowKind(rule_.kind) ? q < rule_.threshold : q > rule_.threshold;
}

bool AlertTracker::Cleared(double q) const {
  if (rule_.kind == AlertKind::kProtection) return q <= 0;
  return LowKind(rule_.kind) ? q >= rule_.threshold + rule_.hysteresis : q <= rule_.threshold - rule_.hysteresis;
}

std::optional<bool> AlertTracker::Update(std::optional<double> quantity, uint64_t nowMs) {
  if (!quantity) return std::nullopt;  // nothing known: keep the state and any hold under way
  const bool wantsChange = active_ ? Cleared(*quantity) : Breached(*quantity);
  if (!wantsChange) {
    pendingSince_.reset();
    return std::nullopt;
  }
  if (!pendingSince_) pendingSince_ = nowMs;
  if (nowMs - *pendingSince_ < rule_.holdMs) return std::nullopt;
  pendingSince_.reset();
  active_ = !active_;
  return active_;
}

std::string AlertEventJson(const AlertRule& rule, const std::string& pack, bool firing, double quantity) {
  std::string out = "{\"alert\":" + JsonString(rule.name) + ",\"kind\":\"" + AlertKindName(rule.kind) +
                    "\",\"pack\":" + JsonString(pack) + ",\"state\":\"" + (firing ? "firing" : "cleared") +
                    "\",\"value\":" + QuantityText(quantity);
  if (rule.kind != AlertKind::kProtection) out += ",\"threshold\":" + QuantityText(rule.threshold);
  return out + "}";
}

std::vector<std::string> AlertCommandArgs(const AlertRule& rule, const std::string& pack, bool firing,
                                          double quantity) {
  std::vector<std::string> args = rule.command;
  args.insert(args.end(),
              {firing ? "firing" : "cleared", pack, rule.name, QuantityText(quantity), QuantityText(rule.threshold)});
  return args;
}

std::vector<std::string> AlertCommandEnv(const AlertRule& rule, const std::string& pack, bool firing, double quantity) {
  return {"BMS_ALERT=" + rule.name,
          std::string("BMS_ALERT_KIND=") + AlertKindName(rule.kind),
          std::string("BMS_ALERT_STATE=") + (firing ? "firing" : "cleared"),
          "BMS_PACK=" + pack,
          "BMS_ALERT_VALUE=" + QuantityText(quantity),
          "BMS_ALERT_THRESHOLD=" + QuantityText(rule.threshold)};
}
