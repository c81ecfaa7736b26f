#pragma once
// What the agent publishes over MQTT, as plain text: the topics, the JSON
// state message of a pack and the Home Assistant discovery messages that
// describe it.  No broker here, so all of it is tested as text.
#include <string>
#include <vector>

#include "agent/agent_config.h"
#include "agent/pack_reading.h"

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// "<prefix>/status": the agent's own "online"/"offline" (its last will).
std::string AgentStatusTopic(const MqttConfig& mqtt);
// "<prefix>/<pack>/availability", "<prefix>/<pack>/state", "<prefix>/<pack>/alert".
std::string PackAvailabilityTopic(const MqttConfig& mqtt, const std::string& pack);
std::string PackStateTopic(const MqttConfig& mqtt, const std::string& pack);
std::string PackAlertTopic(const MqttConfig& mqtt, const std::string& pack);
// "<discovery prefix>/status": Home Assistant says "online" when it starts.
std::string HomeAssistantStatusTopic(const MqttConfig& mqtt);

// One JSON object with every value of the reading in display units (V, A,
// W, %, Ah, degrees C, kWh).
std::string StateJson(const PackReading& reading);

// The retained discovery configs of one pack: one device, its sensors and
// binary sensors.  Made once the pack has been read (the cell and sensor
// counts come from the pack).
std::vector<MqttMessage> DiscoveryMessages(const MqttConfig& mqtt, const PackConfig& pack, const PackReading& reading);
// Empty retained configs that remove the cell and sensor entities a pack no
// longer has (after it reports fewer than `oldCells` / `oldSensors`).
std::vector<MqttMessage> DiscoveryRemovals(const MqttConfig& mqtt, const PackConfig& pack, int oldCells, int oldSensors,
                                           int newCells, int newSensors);
