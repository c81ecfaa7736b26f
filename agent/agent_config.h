#pragma once
// bms-agent's configuration: the packs it watches, the MQTT broker, the
// metrics endpoint, the alert rules and where it keeps its state.  One TOML
// file and the command line fill the same record; the command line wins.
// Every refusal names the key (or the option) it is about.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PackConfig {
  std::string name;    // [A-Za-z0-9_-], unique; part of topics, ids and labels
  std::string device;  // serial device path
  int baudRate = 9600;
  int parityIndex = 0;  // 0 none, 1 odd, 2 even
  int afe = 0;          // AFE family 0..5
  bool rtc = false;     // also read register 0x06
  uint32_t intervalMs = 1000;
  std::string serial;  // shown as the device's serial number in Home Assistant; empty = none
};

struct MqttConfig {
  bool enabled = false;
  bool tls = false;
  std::string host;
  int port = 1883;
  std::string user;
  std::string password;      // never printed or logged
  std::string passwordFile;  // read by LoadMqttPassword; wins over `password`
  std::string clientId;      // empty = "bms-agent-<host name>"
  std::string topicPrefix = "bms";
  std::string discoveryPrefix = "homeassistant";
  std::string caFile, certFile, keyFile;
  int keepaliveS = 30;
};

struct MetricsConfig {
  bool enabled = true;
  std::string address = "127.0.0.1";
  int port = 9464;
};

enum class AlertKind : uint8_t {
  kCellDelta,   // highest - lowest cell above N mV
  kCellLow,     // any cell below N V
  kCellHigh,    // any cell above N V
  kTempLow,     // any sensor below N degrees C
  kTempHigh,    // any sensor above N degrees C
  kProtection,  // any protection flag set
  kSilent,      // no good cycle for N s
};

struct AlertRule {
  std::string name;
  AlertKind kind = AlertKind::kCellDelta;
  double threshold = 0;              // in the kind's unit (mV, V, degrees C, s); unused for protection
  double hysteresis = 0;             // the value must come back this far past the threshold to clear
  uint32_t holdMs = 0;               // the condition (and its end) must last this long
  std::vector<std::string> packs;    // empty = every pack
  std::vector<std::string> command;  // argv; empty = no command
};

struct AgentConfig {
  std::vector<PackConfig> packs;
  MqttConfig mqtt;
  MetricsConfig metrics;
  std::vector<AlertRule> alerts;
  std::string stateDir;  // empty = no energy counters kept across restarts
};

struct ConfigError {
  std::string key;  // "pack[2].interval", "mqtt.url", "--pack"
  std::string message;
  std::string Text() const { return key + ": " + message; }
};

// Reads the TOML text of a configuration file into `config` (which holds
// the defaults).  False with `error` set at the first bad key or value.
// Unknown keys are refused too: a misspelt key would otherwise be ignored.
bool ParseAgentConfig(std::string_view text, AgentConfig& config, ConfigError& error);

// What the command line asks for, before it is merged with the file.
struct AgentOptions {
  std::string configPath;
  std::vector<std::pair<std::string, std::string>> packs;  // --pack NAME=DEVICE
  std::optional<std::string> mqttUrl, mqttUser, mqttPasswordFile, metrics, stateDir, discoveryPrefix, topicPrefix;
  std::optional<uint32_t> intervalMs;
  bool checkConfig = false, help = false, version = false;
};

// Parses the arguments after the program name.  False with `error` set (the
// option named) for an unknown option, a missing or bad value.
bool ParseAgentOptions(const std::vector<std::string>& args, AgentOptions& options, ConfigError& error);

// Puts the options over the configuration: a --pack with a name already in
// the file changes its device, a new name adds a pack; every other option
// replaces its key.  Then checks what must hold for the whole (at least one
// pack, names unique, alert packs known).
bool ApplyAgentOptions(const AgentOptions& options, AgentConfig& config, ConfigError& error);
bool CheckAgentConfig(const AgentConfig& config, ConfigError& error);

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (TLS, port 8883 by default).
bool ParseMqttUrl(std::string_view url, MqttConfig& mqtt, std::string& why);
// "ADDR:PORT" (an IPv4 address or "localhost"), or "off".
bool ParseListenAddress(std::string_view text, MetricsConfig& metrics, std::string& why);

// Reads mqtt.password_file, when set, into the password (its first line).
bool LoadMqttPassword(MqttConfig& mqtt, ConfigError& error);

const char* AlertKindName(AlertKind kind);
