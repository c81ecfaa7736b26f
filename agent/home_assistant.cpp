#include "agent/home_assistant.h"

#include "bms_version.h"

std::string AgentStatusTopic(const MqttConfig& mqtt) { return mqtt.topicPrefix + "/status"; }
std::string PackAvailabilityTopic(const MqttConfig& mqtt, const std::string& pack) {
  return mqtt.topicPrefix + "/" + pack + "/availability";
}
std::string PackStateTopic(const MqttConfig& mqtt, const std::string& pack) {
  return mqtt.topicPrefix + "/" + pack + "/state";
}
std::string PackAlertTopic(const MqttConfig& mqtt, const std::string& pack) {
  return mqtt.topicPrefix + "/" + pack + "/alert";
}
std::string HomeAssistantStatusTopic(const MqttConfig& mqtt) { return mqtt.discoveryPrefix + "/status"; }

namespace {

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string NumberList(int count, auto value, int decimals) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + JsonNumber(value(i), decimals);
  return out + "]";
}

std::string NodeId(const PackConfig& pack) { return "vesk_bms_" + pack.name; }

struct Entity {
  std::string component;  // "sensor" or "binary_sensor"
  std::string key;        // object id within the pack
  std::string name;
  std::string value;  // the JSON path in the state, for the value template
  const char* deviceClass = nullptr;
  const char* unit = nullptr;
  const char* stateClass = nullptr;
  int precision = -1;
  bool diagnostic = false;
};

std::string DeviceJson(const PackConfig& pack, const PackReading& reading) {
  std::string name = pack.name;
  if (!pack.serial.empty()) name += " (" + pack.serial + ")";
  std::string out = "{\"identifiers\":[" + JsonString(NodeId(pack)) + "],\"name\":" + JsonString(name) +
                    ",\"manufacturer\":\"VESK\",\"model\":" + JsonString(HardwareText(reading.status)) +
                    ",\"sw_version\":" + JsonString(VersionText(reading.status.softwareVersion));
  if (!pack.serial.empty()) out += ",\"serial_number\":" + JsonString(pack.serial);
  return out + "}";
}

std::string EntityJson(const MqttConfig& mqtt, const PackConfig& pack, const std::string& device, const Entity& e) {
  std::string out = "{\"name\":" + JsonString(e.name) + ",\"unique_id\":" + JsonString(NodeId(pack) + "_" + e.key) +
                    ",\"object_id\":" + JsonString(pack.name + "_" + e.key) +
                    ",\"state_topic\":" + JsonString(PackStateTopic(mqtt, pack.name));
  if (e.component == "binary_sensor") {
    out += ",\"value_template\":" + JsonString("{{ 'ON' if value_json." + e.value + " else 'OFF' }}");
  } else {
    out += ",\"value_template\":" + JsonString("{{ value_json." + e.value + " }}");
  }
  if (e.deviceClass) out += ",\"device_class\":" + JsonString(e.deviceClass);
  if (e.unit) out += ",\"unit_of_measurement\":" + JsonString(e.unit);
  if (e.stateClass) out += ",\"state_class\":" + JsonString(e.stateClass);
  if (e.precision >= 0) out += ",\"suggested_display_precision\":" + std::to_string(e.precision);
  if (e.diagnostic) out += ",\"entity_category\":\"diagnostic\"";
  out += ",\"availability_mode\":\"all\",\"availability\":[{\"topic\":" + JsonString(AgentStatusTopic(mqtt)) +
         "},{\"topic\":" + JsonString(PackAvailabilityTopic(mqtt, pack.name)) + "}]";
  return out + ",\"device\":" + device + "}";
}

std::string ConfigTopic(const MqttConfig& mqtt, const PackConfig& pack, const std::string& component,
                        const std::string& key) {
  return mqtt.discoveryPrefix + "/" + component + "/" + NodeId(pack) + "/" + key + "/config";
}

std::vector<Entity> Entities(const PackReading& reading) {
  std::vector<Entity> list = {
      {"sensor", "voltage", "Voltage", "voltage", "voltage", "V", "measurement", 2},
      {"sensor", "current", "Current", "current", "current", "A", "measurement", 2},
      {"sensor", "power", "Power", "power", "power", "W", "measurement", 1},
      {"sensor", "soc", "State of charge", "soc", "battery", "%", "measurement", 0},
      {"sensor", "remaining_capacity", "Remaining capacity", "remaining_capacity", nullptr, "Ah", "measurement", 2},
      {"sensor", "full_capacity", "Full capacity", "full_capacity", nullptr, "Ah", "measurement", 2},
      {"sensor", "cycles", "Cycles", "cycles", nullptr, nullptr, "total_increasing", 0},
      {"sensor", "cell_min", "Lowest cell", "cell_min", "voltage", "V", "measurement", 3},
      {"sensor", "cell_max", "Highest cell", "cell_max", "voltage", "V", "measurement", 3},
      {"sensor", "cell_delta", "Cell difference", "cell_delta", "voltage", "mV", "measurement", 0},
      {"sensor", "energy_charged", "Energy charged", "energy_charged", "energy", "kWh", "total_increasing", 3},
      {"sensor", "energy_discharged", "Energy discharged", "energy_discharged", "energy", "kWh", "total_increasing", 3},
      {"binary_sensor", "charge_fet", "Charge FET", "charge_fet", "power"},
      {"binary_sensor", "discharge_fet", "Discharge FET", "discharge_fet", "power"},
      {"binary_sensor", "balancing", "Balancing", "balancing"},
  };
  for (int i = 0; i < ShownCells(reading.status); ++i) {
    const std::string n = std::to_string(i + 1);
    list.push_back(
        {"sensor", "cell_" + n, "Cell " + n, "cells[" + std::to_string(i) + "]", "voltage", "V", "measurement", 3});
  }
  for (int i = 0; i < ShownSensors(reading.status); ++i) {
    const std::string n = std::to_string(i + 1);
    list.push_back({"sensor", "temperature_" + n, "Temperature " + n, "temperatures[" + std::to_string(i) + "]",
                    "temperature", "°C", "measurement", 1});
  }
  for (int bit = 0; bit < kProtectionBits; ++bit) {
    list.push_back({"binary_sensor", ProtectionKey(bit), ProtectionTitle(bit),
                    std::string("protection.") + ProtectionKey(bit), "problem", nullptr, nullptr, -1, true});
  }
  return list;
}

}  // namespace

std::string StateJson(const PackReading& reading) {
  const PackStatus& s = reading.status;
  const CellRange range = CellRangeOf(s);
  const int cells = ShownCells(s), sensors = ShownSensors(s);
  std::string out = "{\"pack\":" + JsonString(reading.pack) + ",\"online\":" + Bool(reading.online);
  out += ",\"voltage\":" + JsonNumber(PackVolts(s), 2) + ",\"current\":" + JsonNumber(PackAmps(s), 2) +
         ",\"power\":" + JsonNumber(PackWatts(s), 1) + ",\"soc\":" + std::to_string(s.rsoc) +
         ",\"remaining_capacity\":" + JsonNumber(CapacityMah(s.remainCap) / 1000.0, 2) +
         ",\"full_capacity\":" + JsonNumber(FullChargeCapMah(s) / 1000.0, 2) +
         ",\"cycles\":" + std::to_string(s.cycleCount);
  out += ",\"cells\":" + NumberList(
                             cells, [&](int i) { return CellVolts(s, i); }, 3);
  out += ",\"cell_min\":" + JsonNumber(range.lowestMv / 1000.0, 3) +
         ",\"cell_max\":" + JsonNumber(range.highestMv / 1000.0, 3) +
         ",\"cell_delta\":" + std::to_string(range.DifferenceMv());
  out += ",\"temperatures\":" + NumberList(
                                    sensors, [&](int i) { return SensorCelsius(s, i); }, 1);
  out += ",\"charge_fet\":" + Bool(s.fetStatus & 1) + ",\"discharge_fet\":" + Bool(s.fetStatus & 2);
  const uint32_t cellMask = cells >= 32 ? 0xFFFFFFFFu : ((1u << cells) - 1);
  out += ",\"balancing\":" + Bool(s.balanceStatus & cellMask) + ",\"balancing_cells\":[";
  bool first = true;
  for (int i = 0; i < cells; ++i) {
    if (s.balanceStatus & (1u << i)) {
      out += (first ? "" : ",") + std::to_string(i + 1);
      first = false;
    }
  }
  out += "],\"protection\":{";
  for (int bit = 0; bit < kProtectionBits; ++bit)
    out += std::string(bit ? "," : "") + "\"" + ProtectionKey(bit) + "\":" + Bool(s.protectStatus & (1u << bit));
  out += "},\"energy_charged\":" + JsonNumber(reading.chargedKwh, 4) +
         ",\"energy_discharged\":" + JsonNumber(reading.dischargedKwh, 4) + "}";
  return out;
}

std::vector<MqttMessage> DiscoveryMessages(const MqttConfig& mqtt, const PackConfig& pack, const PackReading& reading) {
  const std::string device = DeviceJson(pack, reading);
  std::vector<MqttMessage> messages;
  for (const Entity& e : Entities(reading))
    messages.push_back({ConfigTopic(mqtt, pack, e.component, e.key), EntityJson(mqtt, pack, device, e), true});
  return messages;
}

std::vector<MqttMessage> DiscoveryRemovals(const MqttConfig& mqtt, const PackConfig& pack, int oldCells, int oldSensors,
                                           int newCells, int newSensors) {
  std::vector<MqttMessage> messages;
  for (int i = newCells; i < oldCells; ++i)
    messages.push_back({ConfigTopic(mqtt, pack, "sensor", "cell_" + std::to_string(i + 1)), "", true});
  for (int i = newSensors; i < oldSensors; ++i)
    messages.push_back({ConfigTopic(mqtt, pack, "sensor", "temperature_" + std::to_string(i + 1)), "", true});
  return messages;
}
