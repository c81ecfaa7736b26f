// bms-agent's configuration file and its energy counters file.  The first
// input byte chooses which.  Properties: a refusal names a key in one line
// and leaves the record as it was; an accepted configuration holds what the
// agent relies on (unique valid names, intervals and ports in range); an
// accepted counters file has finite counters and reads back the same after
// it is written.
#include <cmath>
#include <cstdint>
#include <string>

#include "agent/agent_config.h"
#include "agent/energy_counter.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool SameConfig(const AgentConfig& a, const AgentConfig& b) {
  return a.packs.size() == b.packs.size() && a.alerts.size() == b.alerts.size() && a.stateDir == b.stateDir &&
         a.mqtt.host == b.mqtt.host && a.mqtt.port == b.mqtt.port && a.metrics.port == b.metrics.port;
}

void CheckConfig(const std::string& text) {
  AgentConfig config;
  ConfigError error;
  const bool ok = ParseAgentConfig(text, config, error);
  if (!ok) {
    FUZZ_CHECK(!error.key.empty());
    FUZZ_CHECK(!error.message.empty());
    FUZZ_CHECK(error.Text().find('\n') == std::string::npos);
    return;
  }
  FUZZ_CHECK(CheckAgentConfig(config, error));
  for (const PackConfig& pack : config.packs) {
    FUZZ_CHECK(!pack.name.empty() && pack.name.size() <= 64);
    FUZZ_CHECK(pack.name.find_first_of("/#+ \"") == std::string::npos);
    FUZZ_CHECK(!pack.device.empty());
    FUZZ_CHECK(pack.intervalMs >= 300 && pack.intervalMs <= 3600000);
    FUZZ_CHECK(pack.parityIndex >= 0 && pack.parityIndex <= 2 && pack.afe >= 0 && pack.afe <= 5);
  }
  for (const AlertRule& rule : config.alerts) {
    FUZZ_CHECK(std::isfinite(rule.threshold) && std::isfinite(rule.hysteresis) && rule.hysteresis >= 0);
    FUZZ_CHECK(rule.command.empty() || !rule.command[0].empty());
  }
  FUZZ_CHECK(config.mqtt.port >= 1 && config.mqtt.port <= 65535);
  FUZZ_CHECK(config.metrics.port >= 0 && config.metrics.port <= 65535);
  FUZZ_CHECK(config.mqtt.topicPrefix.find_first_of("#+") == std::string::npos);
  // The same text gives the same record.
  AgentConfig again;
  FUZZ_CHECK(ParseAgentConfig(text, again, error));
  FUZZ_CHECK(SameConfig(config, again));
}

void CheckEnergy(const std::string& text) {
  EnergyFile totals = {{"kept", {1, 2}}};
  std::string error;
  if (!ParseEnergyFile(text, totals, error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(totals.size() == 1 && totals.count("kept"));
    return;
  }
  for (const auto& [pack, t] : totals)
    FUZZ_CHECK(std::isfinite(t.chargedKwh) && t.chargedKwh >= 0 && std::isfinite(t.dischargedKwh) &&
               t.dischargedKwh >= 0);
  // Names that are not bare TOML keys are not written by the agent; only
  // round-trip those that are.
  EnergyFile bare;
  for (const auto& [pack, t] : totals) {
    if (!pack.empty() && pack.size() <= 64 &&
        pack.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string::npos)
      bare[pack] = t;
  }
  EnergyFile back;
  FUZZ_CHECK(ParseEnergyFile(EnergyFileText(bare), back, error));
  FUZZ_CHECK(back.size() == bare.size());
  for (const auto& [pack, t] : bare) {
    FUZZ_CHECK(back.count(pack));
    FUZZ_CHECK(std::fabs(back[pack].chargedKwh - t.chargedKwh) <= 1e-9 * std::max(1.0, t.chargedKwh));
    FUZZ_CHECK(std::fabs(back[pack].dischargedKwh - t.dischargedKwh) <= 1e-9 * std::max(1.0, t.dischargedKwh));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    CheckEnergy(text);
  } else {
    CheckConfig(text);
  }
  return 0;
}
