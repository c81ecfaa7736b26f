#pragma once
// Alert rules on pack readings.  A rule fires when its quantity passes the
// threshold and clears when the quantity has come back past the threshold
// by the hysteresis; either change takes effect only after the condition
// has lasted the hold time, so a value that wavers at the threshold does
// not make the alert flap.  Times are on the agent's clock, in ms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_config.h"
#include "agent/pack_reading.h"

// The rule's quantity for a reading: mV of cell difference, V of the lowest
// or highest cell, degrees C of the coldest or hottest sensor, the number
// of protection flags, seconds since the last good cycle.  Unknown
// (nullopt) when the pack was not read this cycle (except for kSilent):
// the alert then keeps its state.
std::optional<double> AlertQuantity(AlertKind kind, const PackReading& reading, uint64_t nowMs);

class AlertTracker {
 public:
  explicit AlertTracker(const AlertRule& rule) : rule_(rule) {}
  // Returns the new state when it changes (true = fired, false = cleared).
  std::optional<bool> Update(std::optional<double> quantity, uint64_t nowMs);
  bool Active() const { return active_; }
  const AlertRule& Rule() const { return rule_; }

 private:
  bool Breached(double q) const;
  bool Cleared(double q) const;

  AlertRule rule_;
  bool active_ = false;
  std::optional<uint64_t> pendingSince_;  // when the condition for a change began
};

// The event text published on the pack's alert topic.
std::string AlertEventJson(const AlertRule& rule, const std::string& pack, bool firing, double quantity);
// The command of a rule with its arguments appended: the state ("firing" or
// "cleared"), the pack, the rule's name, the quantity and the threshold.
std::vector<std::string> AlertCommandArgs(const AlertRule& rule, const std::string& pack, bool firing, double quantity);
// The variables added to the command's environment: BMS_ALERT, BMS_ALERT_KIND,
// BMS_ALERT_STATE, BMS_PACK, BMS_ALERT_VALUE, BMS_ALERT_THRESHOLD.
std::vector<std::string> AlertCommandEnv(const AlertRule& rule, const std::string& pack, bool firing, double quantity);
