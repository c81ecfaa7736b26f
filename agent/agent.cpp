#include "agent/agent.h"

#include <algorithm>
#include <filesystem>

#include "agent/metrics_text.h"
#include "base/lang.h"
#include "base/problem_text.h"

namespace {

std::string EnergyPath(const AgentConfig& config) { return config.stateDir + "/energy.toml"; }

// The BMS's own text in a log line: control characters would break the line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

}  // namespace

Agent::Agent(AgentConfig config, Clock& clock, Log log)
    : config_(std::move(config)), clock_(clock), log_(std::move(log)), packs_(config_.packs.size()) {
  const uint64_t now = clock_.TickMs();
  for (size_t i = 0; i < packs_.size(); ++i) {
    PackState& p = packs_[i];
    const PackConfig& pack = config_.packs[i];
    p.reading.pack = pack.name;
    p.reading.lastGoodMs = now;  // "silent" counts from the start
    p.energy = EnergyIntegrator(std::max<uint64_t>(60000, 3ull * pack.intervalMs));
    for (const AlertRule& rule : config_.alerts) {
      if (rule.packs.empty() || std::find(rule.packs.begin(), rule.packs.end(), pack.name) != rule.packs.end())
        p.alerts.emplace_back(rule);
    }
  }
  lastSaveMs_ = now;
}

void Agent::LoadEnergy() {
  if (config_.stateDir.empty()) return;
  EnergyFile file;
  std::string error;
  if (!LoadEnergyFile(EnergyPath(config_), file, error)) {
    log_("energy counters start from 0: " + error);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (PackState& p : packs_) {
    auto it = file.find(p.reading.pack);
    if (it == file.end()) continue;
    p.energy.chargedKwh = p.reading.chargedKwh = it->second.chargedKwh;
    p.energy.dischargedKwh = p.reading.dischargedKwh = it->second.dischargedKwh;
  }
}

bool Agent::SaveEnergy() {
  if (config_.stateDir.empty()) return true;
  EnergyFile file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PackState& p : packs_) file[p.reading.pack] = {p.energy.chargedKwh, p.energy.dischargedKwh};
  }
  std::lock_guard<std::mutex> lock(saveMutex_);
  std::string error;
  // Counters of packs no longer configured stay in the file.
  EnergyFile old;
  if (LoadEnergyFile(EnergyPath(config_), old, error))
    for (const auto& [pack, totals] : old) file.emplace(pack, totals);
  if (!SaveEnergyFile(EnergyPath(config_), file, error)) {
    log_("energy counters not saved: " + error);
    return false;
  }
  return true;
}

std::string Agent::ProblemText(const LinkProblem& problem) const {
  return problem.Known() ? CauseText(kLangEnglish, problem) : std::string("no answer");
}

void Agent::OnCycle(size_t index, const PackStatus& status, bool good, const LinkProblem& problem,
                    std::optional<std::chrono::steady_clock::time_point> lastReply) {
  if (index >= packs_.size()) return;
  const uint64_t now = clock_.TickMs();
  const PackConfig& pack = config_.packs[index];
  std::vector<MqttMessage> out;
  std::vector<std::string> lines;
  struct Command {
    std::vector<std::string> argv, env;
  };
  std::vector<Command> commands;
  const bool mqtt = sink_.load() != nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    PackState& p = packs_[index];
    PackReading& r = p.reading;
    const bool wasOnline = r.online;
    r.online = good;
    if (good) {
      r.status = status;
      r.everRead = true;
      r.lastGoodMs = now;
      p.energy.Add(PackWatts(status), now);
      r.chargedKwh = p.energy.chargedKwh;
      r.dischargedKwh = p.energy.dischargedKwh;
    } else {
      p.energy.Break();
    }
    if (good != wasOnline || !p.logged) {
      p.logged = true;
      if (good) {
        lines.push_back("pack " + pack.name + ": online on " + pack.device + " (" + OneLine(HardwareText(status)) +
                        ", " + std::to_string(ShownCells(status)) + " cells, " + std::to_string(ShownSensors(status)) +
                        " sensors)");
      } else {
        lines.push_back("pack " + pack.name + ": offline on " + pack.device + ": " + ProblemText(problem));
      }
      if (mqtt) out.push_back({PackAvailabilityTopic(config_.mqtt, pack.name), good ? "online" : "offline", true});
    }
    if (good && mqtt) {
      auto discovery = DiscoveryFor(index, false);
      out.insert(out.end(), discovery.begin(), discovery.end());
      out.push_back({PackStateTopic(config_.mqtt, pack.name), StateJson(r), false});
    }
    for (AlertTracker& tracker : p.alerts) {
      const std::optional<double> q = AlertQuantity(tracker.Rule().kind, r, now);
      const std::optional<bool> change = tracker.Update(q, now);
      if (!change) continue;
      const AlertRule& rule = tracker.Rule();
      lines.push_back("pack " + pack.name + ": alert " + rule.name + " " + (*change ? "firing" : "cleared") + " (" +
                      AlertKindName(rule.kind) + " " + JsonNumber(*q, 3) + ")");
      if (mqtt)
        out.push_back({PackAlertTopic(config_.mqtt, pack.name), AlertEventJson(rule, pack.name, *change, *q), false});
      if (!rule.command.empty())
        commands.push_back(
            {AlertCommandArgs(rule, pack.name, *change, *q), AlertCommandEnv(rule, pack.name, *change, *q)});
    }
  }
  for (const std::string& line : lines) log_(line);
  Publish(out);
  MessageSink* sink = sink_.load();
  if (lastReply && good && sink && sink->Connected()) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *lastReply).count();
    std::lock_guard<std::mutex> lock(mutex_);
    packs_[index].latency.Add(seconds);
  }
  for (Command& c : commands) {
    CommandRunner* runner = runner_.load();
    if (!runner || !runner->Run(std::move(c.argv), std::move(c.env)))
      log_("pack " + pack.name + ": alert command not run: too many commands waiting");
  }
  uint64_t last = lastSaveMs_.load();
  if (!config_.stateDir.empty() && now - last >= kEnergySaveEveryMs && lastSaveMs_.compare_exchange_strong(last, now))
    SaveEnergy();
}

std::vector<MqttMessage> Agent::DiscoveryFor(size_t index, bool force) {
  PackState& p = packs_[index];
  const PackReading& r = p.reading;
  if (!r.everRead) return {};
  const int cells = ShownCells(r.status), sensors = ShownSensors(r.status);
  if (!force && p.discoveredCells == cells && p.discoveredSensors == sensors) return {};
  std::vector<MqttMessage> out;
  if (p.discoveredCells >= 0)
    out = DiscoveryRemovals(config_.mqtt, config_.packs[index], p.discoveredCells, p.discoveredSensors, cells, sensors);
  auto configs = DiscoveryMessages(config_.mqtt, config_.packs[index], r);
  out.insert(out.end(), configs.begin(), configs.end());
  // Marked as sent now; a failed publish (the broker went away) is repeated
  // by OnBrokerConnected, which forces discovery for every pack.
  p.discoveredCells = cells;
  p.discoveredSensors = sensors;
  return out;
}

void Agent::Publish(const std::vector<MqttMessage>& messages) {
  MessageSink* sink = sink_.load();
  if (!sink) return;
  for (const MqttMessage& m : messages) sink->Publish(m);
}

void Agent::OnBrokerConnected() {
  std::vector<MqttMessage> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < packs_.size(); ++i) {
      const PackReading& r = packs_[i].reading;
      // A pack not polled yet has no availability: its first cycle says it.
      if (packs_[i].logged)
        out.push_back({PackAvailabilityTopic(config_.mqtt, r.pack), r.online ? "online" : "offline", true});
      auto discovery = DiscoveryFor(i, true);
      out.insert(out.end(), discovery.begin(), discovery.end());
      if (r.everRead) out.push_back({PackStateTopic(config_.mqtt, r.pack), StateJson(r), false});
    }
  }
  Publish(out);
}

void Agent::OnHomeAssistantOnline() {
  std::vector<MqttMessage> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < packs_.size(); ++i) {
      auto discovery = DiscoveryFor(i, true);
      out.insert(out.end(), discovery.begin(), discovery.end());
    }
  }
  log_("mqtt: Home Assistant started; discovery published again");
  Publish(out);
}

std::string Agent::Metrics() {
  std::vector<PackReading> readings;
  std::vector<AlertMetric> alerts;
  std::vector<PublishLatency> latencies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PackState& p : packs_) {
      readings.push_back(p.reading);
      latencies.push_back(p.latency);
      for (const AlertTracker& t : p.alerts) alerts.push_back({p.reading.pack, t.Rule().name, t.Active()});
    }
  }
  return MetricsText(readings, alerts, clock_.TickMs(), latencies);
}

PackReading Agent::Reading(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < packs_.size() ? packs_[index].reading : PackReading{};
}
