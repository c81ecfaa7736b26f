#pragma once
// The agent's core: what happens after each poll cycle of each pack.  It
// keeps the latest reading of every pack, integrates the energy counters,
// runs the alert rules, publishes the state, availability and discovery
// messages through a MessageSink and renders the metrics.  Poll threads,
// the MQTT thread and the metrics thread call it at once; one mutex guards
// the readings and is never held while publishing or writing a file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_config.h"
#include "agent/alert_rules.h"
#include "agent/command_runner.h"
#include "agent/energy_counter.h"
#include "agent/metrics_text.h"
#include "agent/mqtt_link.h"
#include "agent/pack_reading.h"
#include "link/clock.h"
#include "link/link_problem.h"

constexpr uint64_t kEnergySaveEveryMs = 60000;

class Agent {
 public:
  using Log = std::function<void(const std::string&)>;
  Agent(AgentConfig config, Clock& clock, Log log);

  // Both optional.  The sink may be changed while the agent runs (it is
  // taken away before the MQTT client stops).
  void SetSink(MessageSink* sink) { sink_.store(sink); }
  void SetCommandRunner(CommandRunner* runner) { runner_.store(runner); }

  // Takes the counters from the state folder's energy file.  A file that
  // cannot be read is logged and the counters start from 0.
  void LoadEnergy();
  // Writes the counters now (the poll threads also write them once a minute).
  bool SaveEnergy();

  // After each cycle of pack `index`, on its poll thread.  With `lastReply`
  // (when the cycle's last read ended) the time until its state message has
  // been handed to the MQTT client goes into the latency metrics.
  void OnCycle(size_t index, const PackStatus& status, bool good, const LinkProblem& problem,
               std::optional<std::chrono::steady_clock::time_point> lastReply = std::nullopt);
  // After each connection to the broker: availability, discovery and the
  // latest state of every pack again.
  void OnBrokerConnected();
  // Home Assistant has (re)started: discovery again.
  void OnHomeAssistantOnline();

  std::string Metrics();
  PackReading Reading(size_t index);
  const AgentConfig& Config() const { return config_; }

 private:
  struct PackState {
    PackReading reading;
    EnergyIntegrator energy{60000};
    std::vector<AlertTracker> alerts;
    int discoveredCells = -1;  // what the last discovery described; -1 = none published
    int discoveredSensors = -1;
    bool logged = false;  // a state line has been logged
    PublishLatency latency;
  };

  void Publish(const std::vector<MqttMessage>& messages);
  // Discovery messages for the pack when it needs them; marks them sent.
  std::vector<MqttMessage> DiscoveryFor(size_t index, bool force);
  std::string ProblemText(const LinkProblem& problem) const;

  AgentConfig config_;
  Clock& clock_;
  Log log_;
  std::atomic<MessageSink*> sink_{nullptr};
  std::atomic<CommandRunner*> runner_{nullptr};
  std::mutex mutex_;
  std::vector<PackState> packs_;  // by configuration index; the vector itself never changes size
  std::mutex saveMutex_;
  std::atomic<uint64_t> lastSaveMs_{0};
};
