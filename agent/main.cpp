// bms-agent: watches several packs unattended and publishes their readings
// to MQTT (with Home Assistant discovery) and as Prometheus metrics.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/http_metrics.h"
#include "agent/mqtt_link.h"
#include "agent/pack_poller.h"
#include "bms_version.h"
#include "platform/serial_port.h"

namespace {

const char kHelp[] =
    "Usage: bms-agent [OPTIONS]\n"
    "\n"
    "Watches battery packs on their serial lines around the clock and publishes\n"
    "their readings: to an MQTT broker (with Home Assistant discovery) and as\n"
    "Prometheus metrics on an HTTP endpoint.  Each pack is polled on its own\n"
    "thread; a pack that falls silent or is unplugged does not hold up the others\n"
    "and is picked up again when it answers.  Logs go to standard error, one line\n"
    "per change of state.\n"
    "\n"
    "Options (they replace what the configuration file says):\n"
    "  -c, --config FILE            configuration file (TOML; see the example in\n"
    "                               /usr/share/doc/vesk-bms-tools/examples/)\n"
    "      --pack NAME=DEVICE       watch the pack on DEVICE under NAME (repeatable;\n"
    "                               a NAME from the file gets this DEVICE)\n"
    "      --interval S             seconds between cycles of every pack (default 1,\n"
    "                               at least 0.3)\n"
    "      --mqtt URL               broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
    "      --mqtt-user USER         user name for the broker\n"
    "      --mqtt-password-file F   file whose first line is the broker password\n"
    "      --topic-prefix P         topics of the packs (default bms)\n"
    "      --discovery-prefix P     Home Assistant discovery prefix (default\n"
    "                               homeassistant)\n"
    "      --metrics ADDR:PORT      Prometheus endpoint (default 127.0.0.1:9464;\n"
    "                               off turns it off)\n"
    "      --state-dir DIR          folder for the energy counters (kept across\n"
    "                               restarts)\n"
    "      --check-config           check the configuration and options, then exit\n"
    "  -h, --help                   this help\n"
    "      --version                show the version\n"
    "\n"
    "Quick start without a file:\n"
    "  bms-agent --pack house=/dev/ttyUSB0 --mqtt mqtt://localhost --metrics 127.0.0.1:9464\n"
    "\n"
    "MQTT topics (prefix bms): bms/status (the agent: online, or offline as its\n"
    "last will), bms/NAME/availability, bms/NAME/state (JSON, every cycle),\n"
    "bms/NAME/alert (alert events).  Metrics: GET /metrics only.\n"
    "\n"
    "Exit status: 0 stopped by a signal or the configuration is good, 1 a start-up\n"
    "failure (the metrics port, the state folder, the MQTT client), 2 a bad\n"
    "configuration or option (the message names the key).\n";

std::mutex logMutex;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

int ConfigFailure(const ConfigError& error) {
  std::fprintf(stderr, "bms-agent: %s\n", error.Text().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  AgentOptions options;
  ConfigError error;
  if (!ParseAgentOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) return ConfigFailure(error);
  if (options.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options.version) {
    PrintVersion("bms-agent");
    return 0;
  }
  AgentConfig config;
  if (!options.configPath.empty()) {
    std::ifstream in(options.configPath, std::ios::binary);
    if (!in) {
      error = {"--config", "cannot read " + options.configPath + ": " + std::strerror(errno)};
      return ConfigFailure(error);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseAgentConfig(text.str(), config, error)) {
      error.key = options.configPath + ": " + error.key;
      return ConfigFailure(error);
    }
  }
  if (!ApplyAgentOptions(options, config, error) || !LoadMqttPassword(config.mqtt, error)) return ConfigFailure(error);
  if (options.checkConfig) {
    std::printf(
        "configuration good: %zu pack%s, %zu alert rule%s, MQTT %s, metrics %s\n", config.packs.size(),
        config.packs.size() == 1 ? "" : "s", config.alerts.size(), config.alerts.size() == 1 ? "" : "s",
        config.mqtt.enabled ? (config.mqtt.host + ":" + std::to_string(config.mqtt.port)).c_str() : "off",
        config.metrics.enabled ? (config.metrics.address + ":" + std::to_string(config.metrics.port)).c_str() : "off");
    return 0;
  }

  // Signals are taken by this thread alone (sigwait below); every thread
  // started from here on inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (!config.stateDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(config.stateDir, ec);
    if (ec) {
      std::fprintf(stderr, "bms-agent: cannot make the state folder %s: %s\n", config.stateDir.c_str(),
                   ec.message().c_str());
      return 1;
    }
  }

  Agent agent(config, SystemClock(), Log);
  agent.LoadEnergy();
  CommandRunner runner(Log);
  agent.SetCommandRunner(&runner);

  std::unique_ptr<MosquittoLink> mqtt;
  if (config.mqtt.enabled) {
    mqtt = std::make_unique<MosquittoLink>(config.mqtt,
                                           MosquittoLink::Hooks{[&agent] { agent.OnBrokerConnected(); },
                                                                [&agent] { agent.OnHomeAssistantOnline(); }, Log});
    agent.SetSink(mqtt.get());
    std::string why;
    if (!mqtt->Start(why)) {
      agent.SetSink(nullptr);
      std::fprintf(stderr, "bms-agent: %s\n", why.c_str());
      return 1;
    }
  }

  MetricsServer metrics([&agent] { return agent.Metrics(); });
  if (config.metrics.enabled) {
    std::string why;
    if (!metrics.Start(config.metrics.address, config.metrics.port, why)) {
      std::fprintf(stderr, "bms-agent: metrics: %s (choose another with --metrics or [metrics] listen)\n", why.c_str());
      return 1;
    }
    Log("metrics on http://" + config.metrics.address + ":" + std::to_string(metrics.Port()) + "/metrics");
  }

  std::vector<std::unique_ptr<PackPoller>> pollers;
  for (size_t i = 0; i < config.packs.size(); ++i) {
    pollers.push_back(std::make_unique<PackPoller>(
        config.packs[i], [] { return std::make_unique<SerialPort>(); },
        [&agent, i](const PackStatus& status, bool good, const LinkProblem& problem,
                    std::chrono::steady_clock::time_point lastReply) {
          agent.OnCycle(i, status, good, problem, lastReply);
        }));
    pollers.back()->Start();
  }
  Log("bms-agent " BMS_TOOLS_VERSION " watching " + std::to_string(config.packs.size()) + " pack" +
      (config.packs.size() == 1 ? "" : "s"));

  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  Log(std::string("stopping (") + strsignal(received) + ")");
  for (auto& poller : pollers) poller->Stop();
  agent.SaveEnergy();
  metrics.Stop();
  agent.SetSink(nullptr);
  if (mqtt) mqtt->Stop();
  return 0;
}
