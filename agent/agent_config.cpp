#include "agent/agent_config.h"

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

constexpr uint32_t kMinIntervalMs = 300;  // one cycle's own waits and line time at 9600 baud
constexpr uint32_t kMaxIntervalMs = 3600 * 1000;

// Shows a value from the file in a message, cut short and without control
// characters so that a message stays one line.
std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 60)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  if (text.size() > 60) out += "...";
  return out;
}

std::string ShownNode(const toml::node& node) {
  if (auto s = node.as_string()) return "'" + Shown(s->get()) + "'";
  if (node.is_table()) return "a table";
  if (node.is_array()) return "a list";
  std::ostringstream out;
  node.visit([&out](auto&& value) {
    if constexpr (toml::is_boolean<decltype(value)>) {
      out << (value.get() ? "true" : "false");
    } else if constexpr (toml::is_number<decltype(value)>) {
      out << value.get();
    } else {
      out << "a date or time";
    }
  });
  return Shown(out.str());
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Walks one table: each key is looked up once, and what is left over at the
// end is an unknown key.
class TableReader {
 public:
  TableReader(const toml::table& table, std::string path, ConfigError& error)
      : table_(table), path_(std::move(path)), error_(error) {}

  std::string Key(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  bool Fail(std::string_view key, std::string message) {
    error_ = {Key(key), std::move(message)};
    return false;
  }

  const toml::node* Find(std::string_view key) {
    seen_.insert(std::string(key));
    return table_.get(key);
  }

  bool String(std::string_view key, std::string& out, bool allowEmpty = true) {
    const toml::node* node = Find(key);
    if (!node) return true;
    auto s = node->as_string();
    if (!s) return Fail(key, "must be a text in quotes, not " + (key == "password" ? "that" : ShownNode(*node)));
    if (!allowEmpty && s->get().empty()) return Fail(key, "must not be empty");
    if (s->get().find('\0') != std::string::npos) return Fail(key, "must not hold a NUL character");
    out = s->get();
    return true;
  }

  bool Int(std::string_view key, int& out, int64_t min, int64_t max) {
    const toml::node* node = Find(key);
    if (!node) return true;
    auto i = node->as_integer();
    if (!i || i->get() < min || i->get() > max)
      return Fail(key, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not " +
                           ShownNode(*node));
    out = static_cast<int>(i->get());
    return true;
  }

  bool Number(std::string_view key, double& out, double min, double max, const char* unit) {
    const toml::node* node = Find(key);
    if (!node) return true;
    double value = NAN;
    if (auto i = node->as_integer()) value = static_cast<double>(i->get());
    if (auto f = node->as_floating_point()) value = f->get();
    if (!(value >= min && value <= max)) {
      std::ostringstream range;
      range << "must be a number of " << unit << " from " << min << " to " << max << ", not " << ShownNode(*node);
      return Fail(key, range.str());
    }
    out = value;
    return true;
  }

  bool Bool(std::string_view key, bool& out) {
    const toml::node* node = Find(key);
    if (!node) return true;
    auto b = node->as_boolean();
    if (!b) return Fail(key, "must be true or false, not " + ShownNode(*node));
    out = b->get();
    return true;
  }

  bool StringList(std::string_view key, std::vector<std::string>& out) {
    const toml::node* node = Find(key);
    if (!node) return true;
    auto array = node->as_array();
    if (!array) return Fail(key, "must be a list of texts, such as [\"a\", \"b\"], not " + ShownNode(*node));
    out.clear();
    for (const toml::node& item : *array) {
      auto s = item.as_string();
      if (!s || s->get().find('\0') != std::string::npos)
        return Fail(key, "must hold only texts in quotes, not " + ShownNode(item));
      out.push_back(s->get());
    }
    return true;
  }

  bool NoOtherKeys() {
    for (auto&& [key, node] : table_) {
      if (seen_.count(std::string(key.str()))) continue;
      // A quoted key may be empty or hold control characters: the message
      // still names it, on one line.
      const std::string shown = key.str().empty() ? "\"\"" : Shown(key.str());
      return Fail(shown, "unknown key (look for a misspelling)");
    }
    return true;
  }

 private:
  const toml::table& table_;
  std::string path_;
  ConfigError& error_;
  std::set<std::string> seen_;
};

bool ParseInterval(TableReader& reader, std::string_view key, uint32_t& out) {
  double seconds = out / 1000.0;
  if (!reader.Number(key, seconds, kMinIntervalMs / 1000.0, kMaxIntervalMs / 1000.0, "seconds")) return false;
  out = static_cast<uint32_t>(std::lround(seconds * 1000));
  return true;
}

bool ParseParity(TableReader& reader, int& parityIndex) {
  std::string parity;
  const char* names[] = {"none", "odd", "even"};
  parity = names[parityIndex];
  if (!reader.String("parity", parity)) return false;
  for (int i = 0; i < 3; ++i)
    if (parity == names[i]) return parityIndex = i, true;
  return reader.Fail("parity", "must be \"none\", \"odd\" or \"even\", not '" + Shown(parity) + "'");
}

bool ParsePack(const toml::table& table, const std::string& path, PackConfig& pack, ConfigError& error) {
  TableReader r(table, path, error);
  if (!r.String("name", pack.name) || !r.String("device", pack.device, false)) return false;
  if (!table.contains("name")) return r.Fail("name", "is missing: every pack needs a name");
  if (!ValidName(pack.name))
    return r.Fail("name", "must be 1 to 64 letters, digits, '_' or '-', not '" + Shown(pack.name) + "'");
  if (!table.contains("device")) return r.Fail("device", "is missing: name the pack's serial device");
  return r.Int("baud", pack.baudRate, 300, 4000000) && ParseParity(r, pack.parityIndex) &&
         r.Int("afe", pack.afe, 0, 5) && r.Bool("rtc", pack.rtc) && ParseInterval(r, "interval", pack.intervalMs) &&
         r.String("serial", pack.serial) && r.NoOtherKeys();
}

struct KindName {
  AlertKind kind;
  const char* name;
  const char* unit;
  double min, max;
};
// clang-format off
constexpr KindName kKinds[] = {
    {AlertKind::kCellDelta,  "cell_delta",  "mV",        0,    5000},
    {AlertKind::kCellLow,    "cell_low",    "volts",     0,    6},
    {AlertKind::kCellHigh,   "cell_high",   "volts",     0,    6},
    {AlertKind::kTempLow,    "temp_low",    "degrees C", -100, 200},
    {AlertKind::kTempHigh,   "temp_high",   "degrees C", -100, 200},
    {AlertKind::kProtection, "protection",  "",          0,    0},
    {AlertKind::kSilent,     "silent",      "seconds",   1,    86400},
};
// clang-format on

const KindName& KindOf(AlertKind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

bool ParseAlert(const toml::table& table, const std::string& path, AlertRule& rule, ConfigError& error) {
  TableReader r(table, path, error);
  if (!r.String("name", rule.name)) return false;
  if (!table.contains("name")) return r.Fail("name", "is missing: every alert needs a name");
  if (!ValidName(rule.name))
    return r.Fail("name", "must be 1 to 64 letters, digits, '_' or '-', not '" + Shown(rule.name) + "'");
  std::string kind;
  if (!r.String("kind", kind)) return false;
  const KindName* found = nullptr;
  for (const KindName& k : kKinds)
    if (kind == k.name) found = &k;
  if (!found)
    return r.Fail("kind", "must be cell_delta, cell_low, cell_high, temp_low, temp_high, protection or silent, not '" +
                              Shown(kind) + "'");
  rule.kind = found->kind;
  if (rule.kind != AlertKind::kProtection) {
    if (!table.contains("threshold"))
      return r.Fail("threshold", std::string("is missing: a ") + found->name + " alert needs one");
    if (!r.Number("threshold", rule.threshold, found->min, found->max, found->unit)) return false;
    if (!r.Number("hysteresis", rule.hysteresis, 0, found->max - found->min, found->unit)) return false;
  }
  double hold = 0;
  if (!r.Number("hold", hold, 0, 86400, "seconds")) return false;
  rule.holdMs = static_cast<uint32_t>(std::lround(hold * 1000));
  if (!r.StringList("packs", rule.packs) || !r.StringList("command", rule.command)) return false;
  if (!rule.command.empty() && rule.command[0].empty()) return r.Fail("command", "must start with a program");
  return r.NoOtherKeys();
}

bool ParseMqtt(const toml::table& table, MqttConfig& mqtt, ConfigError& error) {
  TableReader r(table, "mqtt", error);
  std::string url;
  if (!r.String("url", url)) return false;
  if (table.contains("url")) {
    std::string why;
    if (!ParseMqttUrl(url, mqtt, why)) return r.Fail("url", why);
  }
  if (!r.String("user", mqtt.user) || !r.String("password", mqtt.password) ||
      !r.String("password_file", mqtt.passwordFile) || !r.String("client_id", mqtt.clientId) ||
      !r.String("ca_file", mqtt.caFile) || !r.String("cert_file", mqtt.certFile) ||
      !r.String("key_file", mqtt.keyFile) || !r.Int("keepalive", mqtt.keepaliveS, 5, 3600) || !r.Bool("tls", mqtt.tls))
    return false;
  if (mqtt.clientId.size() > 128) return r.Fail("client_id", "must be at most 128 characters");
  if (!r.String("topic_prefix", mqtt.topicPrefix, false) || !r.String("discovery_prefix", mqtt.discoveryPrefix, false))
    return false;
  for (const char* key : {"topic_prefix", "discovery_prefix"}) {
    const std::string& v = std::string_view(key) == "topic_prefix" ? mqtt.topicPrefix : mqtt.discoveryPrefix;
    if (v.find_first_of("#+") != std::string::npos || v.front() == '/' || v.back() == '/')
      return r.Fail(key, "must be a topic without '#', '+' or a '/' at either end, not '" + Shown(v) + "'");
  }
  if (mqtt.certFile.empty() != mqtt.keyFile.empty())
    return r.Fail(mqtt.certFile.empty() ? "cert_file" : "key_file", "cert_file and key_file go together");
  return r.NoOtherKeys();
}

bool ParseMetrics(const toml::table& table, MetricsConfig& metrics, ConfigError& error) {
  TableReader r(table, "metrics", error);
  std::string listen;
  if (!r.String("listen", listen)) return false;
  if (table.contains("listen")) {
    std::string why;
    if (!ParseListenAddress(listen, metrics, why)) return r.Fail("listen", why);
  }
  return r.NoOtherKeys();
}

template <typename Parse>
bool ParseTableList(TableReader& root, const toml::table& table, std::string_view key, Parse parse) {
  const toml::node* node = root.Find(key);
  if (!node) return true;
  const toml::array* array = node->as_array();
  if (!array) return root.Fail(key, "must be a list of tables: write [[" + std::string(key) + "]] above each one");
  for (size_t i = 0; i < array->size(); ++i) {
    const std::string path = std::string(key) + "[" + std::to_string(i + 1) + "]";
    const toml::table* item = (*array)[i].as_table();
    if (!item) return root.Fail(path, "must be a table: write [[" + std::string(key) + "]] above it");
    if (!parse(*item, path)) return false;
  }
  (void)table;
  return true;
}

bool ParseUint32Seconds(const std::string& text, uint32_t& ms) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || errno || *end || !(seconds >= kMinIntervalMs / 1000.0 && seconds <= kMaxIntervalMs / 1000.0))
    return false;
  ms = static_cast<uint32_t>(std::lround(seconds * 1000));
  return true;
}

}  // namespace

const char* AlertKindName(AlertKind kind) { return KindOf(kind).name; }

bool ParseMqttUrl(std::string_view url, MqttConfig& mqtt, std::string& why) {
  bool tls = false;
  std::string_view rest;
  if (url.starts_with("mqtt://")) {
    rest = url.substr(7);
  } else if (url.starts_with("mqtts://")) {
    rest = url.substr(8);
    tls = true;
  } else {
    why = "must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + Shown(url) + "'";
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  int port = tls ? 8883 : 1883;
  std::string_view host = rest;
  const size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos && rest.find(']') == std::string_view::npos) {
    host = rest.substr(0, colon);
    const std::string digits(rest.substr(colon + 1));
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || errno || *end || value < 1 || value > 65535 || digits[0] == '+' || digits[0] == '-') {
      why = "has a bad port '" + Shown(digits) + "' (1 to 65535)";
      return false;
    }
    port = static_cast<int>(value);
  }
  if (host.empty() || host.find_first_of("/@?# ") != std::string_view::npos || host.size() > 253) {
    why = "has no usable host name in '" + Shown(url) + "' (put the user and password in their own keys)";
    return false;
  }
  mqtt.enabled = true;
  mqtt.tls = tls;
  mqtt.host = std::string(host);
  mqtt.port = port;
  return true;
}

bool ParseListenAddress(std::string_view text, MetricsConfig& metrics, std::string& why) {
  if (text == "off") {
    metrics.enabled = false;
    return true;
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    why = "must be ADDRESS:PORT, such as 127.0.0.1:9464, or off, not '" + Shown(text) + "'";
    return false;
  }
  const std::string address(text.substr(0, colon)), digits(text.substr(colon + 1));
  char* end = nullptr;
  errno = 0;
  const long port = std::strtol(digits.c_str(), &end, 10);
  if (digits.empty() || errno || *end || port < 0 || port > 65535 || digits[0] == '+' || digits[0] == '-') {
    why = "has a bad port '" + Shown(digits) + "' (0 to 65535)";
    return false;
  }
  // A dotted IPv4 address of four numbers 0..255, or localhost.
  bool ok = address == "localhost";
  if (!ok) {
    int parts = 0;
    size_t start = 0;
    ok = true;
    while (ok && start <= address.size()) {
      const size_t dot = address.find('.', start);
      const std::string part = address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      ok = !part.empty() && part.size() <= 3 && part.find_first_not_of("0123456789") == std::string::npos &&
           std::stoi(part) <= 255;
      ++parts;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    ok = ok && parts == 4;
  }
  if (!ok) {
    why = "has an address that is not an IPv4 address or localhost: '" + Shown(address) + "'";
    return false;
  }
  metrics.enabled = true;
  metrics.address = address == "localhost" ? "127.0.0.1" : address;
  metrics.port = static_cast<int>(port);
  return true;
}

bool ParseAgentConfig(std::string_view text, AgentConfig& config, ConfigError& error) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    error = {"line " + std::to_string(where.line) + ", column " + std::to_string(where.column),
             "not TOML: " + Shown(std::string(e.description()))};
    return false;
  }
  TableReader r(root, "", error);
  for (const char* section : {"agent", "mqtt", "metrics"}) {
    const toml::node* node = root.get(section);
    if (node && !node->is_table())
      return r.Fail(section, std::string("must be a table: write [") + section + "] above its keys");
  }
  if (const toml::node* node = r.Find("agent")) {
    TableReader a(*node->as_table(), "agent", error);
    if (!a.String("state_dir", config.stateDir) || !a.NoOtherKeys()) return false;
  }
  if (const toml::node* node = r.Find("mqtt"); node && !ParseMqtt(*node->as_table(), config.mqtt, error)) return false;
  if (const toml::node* node = r.Find("metrics"); node && !ParseMetrics(*node->as_table(), config.metrics, error))
    return false;
  if (!ParseTableList(r, root, "pack", [&](const toml::table& t, const std::string& path) {
        PackConfig pack;
        if (!ParsePack(t, path, pack, error)) return false;
        config.packs.push_back(std::move(pack));
        return true;
      }))
    return false;
  if (!ParseTableList(r, root, "alert", [&](const toml::table& t, const std::string& path) {
        AlertRule rule;
        if (!ParseAlert(t, path, rule, error)) return false;
        config.alerts.push_back(std::move(rule));
        return true;
      }))
    return false;
  if (!r.NoOtherKeys()) return false;
  return CheckAgentConfig(config, error);
}

bool CheckAgentConfig(const AgentConfig& config, ConfigError& error) {
  std::set<std::string> names;
  for (size_t i = 0; i < config.packs.size(); ++i) {
    if (!names.insert(config.packs[i].name).second) {
      error = {"pack[" + std::to_string(i + 1) + "].name", "'" + config.packs[i].name + "' names two packs"};
      return false;
    }
  }
  std::set<std::string> alertNames;
  for (size_t i = 0; i < config.alerts.size(); ++i) {
    const std::string path = "alert[" + std::to_string(i + 1) + "]";
    if (!alertNames.insert(config.alerts[i].name).second) {
      error = {path + ".name", "'" + config.alerts[i].name + "' names two alerts"};
      return false;
    }
    for (const std::string& pack : config.alerts[i].packs) {
      if (!names.count(pack)) {
        error = {path + ".packs", "names '" + Shown(pack) + "', which is no pack of this configuration"};
        return false;
      }
    }
  }
  return true;
}

bool ParseAgentOptions(const std::vector<std::string>& args, AgentOptions& options, ConfigError& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool hasValue = false;
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        error = {name, "needs a value (see --help)"};
        return false;
      }
      value = args[++i];
      return true;
    };
    if (name == "-h" || name == "--help") {
      options.help = true;
    } else if (name == "--version") {
      options.version = true;
    } else if (name == "--check-config") {
      options.checkConfig = true;
    } else if (name == "-c" || name == "--config") {
      if (!take()) return false;
      options.configPath = value;
    } else if (name == "--pack") {
      if (!take()) return false;
      const size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
        error = {name, "takes NAME=DEVICE, such as house=/dev/ttyUSB0, not '" + Shown(value) + "'"};
        return false;
      }
      if (!ValidName(value.substr(0, eq))) {
        error = {name, "the name '" + Shown(value.substr(0, eq)) + "' must be 1 to 64 letters, digits, '_' or '-'"};
        return false;
      }
      options.packs.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (name == "--interval") {
      if (!take()) return false;
      uint32_t ms = 0;
      if (!ParseUint32Seconds(value, ms)) {
        error = {name, "takes seconds from 0.3 to 3600, not '" + Shown(value) + "'"};
        return false;
      }
      options.intervalMs = ms;
    } else {
      std::optional<std::string>* slot = nullptr;
      if (name == "--mqtt") slot = &options.mqttUrl;
      if (name == "--mqtt-user") slot = &options.mqttUser;
      if (name == "--mqtt-password-file") slot = &options.mqttPasswordFile;
      if (name == "--metrics") slot = &options.metrics;
      if (name == "--state-dir") slot = &options.stateDir;
      if (name == "--discovery-prefix") slot = &options.discoveryPrefix;
      if (name == "--topic-prefix") slot = &options.topicPrefix;
      if (!slot) {
        error = {Shown(name), name.starts_with("-") ? "unknown option (see --help)"
                                                    : "unexpected word; options start with -- (see --help)"};
        return false;
      }
      if (!take()) return false;
      *slot = value;
    }
  }
  return true;
}

bool ApplyAgentOptions(const AgentOptions& options, AgentConfig& config, ConfigError& error) {
  if (options.intervalMs)
    for (PackConfig& pack : config.packs) pack.intervalMs = *options.intervalMs;
  for (const auto& option : options.packs) {
    const std::string& name = option.first;
    const std::string& device = option.second;
    auto it =
        std::find_if(config.packs.begin(), config.packs.end(), [&](const PackConfig& p) { return p.name == name; });
    if (it == config.packs.end()) {
      PackConfig pack;
      pack.name = name;
      if (options.intervalMs) pack.intervalMs = *options.intervalMs;
      config.packs.push_back(pack);
      it = config.packs.end() - 1;
    }
    it->device = device;
  }
  std::string why;
  if (options.mqttUrl && !ParseMqttUrl(*options.mqttUrl, config.mqtt, why)) {
    error = {"--mqtt", why};
    return false;
  }
  if (options.mqttUser) config.mqtt.user = *options.mqttUser;
  if (options.mqttPasswordFile) config.mqtt.passwordFile = *options.mqttPasswordFile;
  if (options.metrics && !ParseListenAddress(*options.metrics, config.metrics, why)) {
    error = {"--metrics", why};
    return false;
  }
  if (options.stateDir) config.stateDir = *options.stateDir;
  for (auto [option, value, slot] :
       {std::tuple{"--discovery-prefix", &options.discoveryPrefix, &config.mqtt.discoveryPrefix},
        std::tuple{"--topic-prefix", &options.topicPrefix, &config.mqtt.topicPrefix}}) {
    if (!*value) continue;
    const std::string& v = **value;
    if (v.empty() || v.find_first_of("#+") != std::string::npos || v.front() == '/' || v.back() == '/') {
      error = {option, "takes a topic without '#', '+' or a '/' at either end, not '" + Shown(v) + "'"};
      return false;
    }
    *slot = v;
  }
  if (config.packs.empty()) {
    error = {"pack", "no pack to watch: add a [[pack]] table to the file or give --pack NAME=DEVICE"};
    return false;
  }
  return CheckAgentConfig(config, error);
}

bool LoadMqttPassword(MqttConfig& mqtt, ConfigError& error) {
  if (mqtt.passwordFile.empty()) return true;
  std::ifstream in(mqtt.passwordFile, std::ios::binary);
  if (!in) {
    error = {"mqtt.password_file", "cannot read '" + Shown(mqtt.passwordFile) + "': " + std::strerror(errno)};
    return false;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  mqtt.password = line;
  return true;
}
