// bms-agent end to end with real parts: a mosquitto broker on a free
// loopback port, bms-sim packs on pseudo-terminals, the agent, and a test
// subscriber on libmosquitto.  Every child process is killed when the test
// program dies (PR_SET_PDEATHSIG), so none outlives a crashed test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/sim_scenario.h"
#include "tests/agent/e2e/agent_harness.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace agent_harness;

auto Topic(const std::string& topic) {
  return [topic](const Message& m) { return m.topic == topic; };
}
auto TopicPayload(const std::string& topic, const std::string& payload) {
  return [topic, payload](const Message& m) { return m.topic == topic && m.payload == payload; };
}

// The numbers of a JSON array field ("cells":[3.1,3.2]) or of a number field.
std::vector<double> JsonNumbers(const std::string& json, const std::string& key) {
  std::vector<double> out;
  const std::string start = "\"" + key + "\":";
  size_t at = json.find(start);
  if (at == std::string::npos) return out;
  at += start.size();
  const bool array = json[at] == '[';
  if (array) ++at;
  while (at < json.size() && json[at] != ']') {
    char* end = nullptr;
    out.push_back(std::strtod(json.c_str() + at, &end));
    at = static_cast<size_t>(end - json.c_str());
    if (!array || json[at] != ',') break;
    ++at;
  }
  return out;
}

// The text of a JSON string field ("key":"text"); empty when missing.
std::string TextField(const std::string& json, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const size_t at = json.find(start);
  if (at == std::string::npos) return "";
  const size_t end = json.find('"', at + start.size());
  return end == std::string::npos ? "" : json.substr(at + start.size(), end - at - start.size());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class AgentE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("agent_e2e");
    fs::create_directories(dir_);
    brokerPort_ = FreePort();
    metricsPort_ = FreePort();
    StartBroker();
  }
  void TearDown() override {
    agent_.reset();
    sims_.clear();
    broker_.reset();
    if (HasFailure()) std::cerr << "agent log:\n" << ReadFile(Path("agent.log"));
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void StartBroker() {
    std::ofstream(Path("mosquitto.conf")) << "listener " << brokerPort_ << " 127.0.0.1\nallow_anonymous true\n"
                                          << "persistence false\nlog_dest stderr\n";
    broker_ = std::make_unique<Child>(std::vector<std::string>{MOSQUITTO_PATH, "-c", Path("mosquitto.conf")}, "");
    ASSERT_TRUE(broker_->WaitForOutput(" running", 10000)) << "mosquitto did not start";
  }

  // A simulated pack behind the link `name` in the test's folder.
  Child& StartSim(const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> argv = {BMS_SIM_PATH, "--link", Path(name)};
    argv.insert(argv.end(), options.begin(), options.end());
    auto child = std::make_unique<Child>(argv, Path(name + ".err"));
    EXPECT_TRUE(child->WaitForOutput("\n", 10000)) << ReadFile(Path(name + ".err"));
    sims_[name] = std::move(child);
    return *sims_[name];
  }

  void StartAgent(std::vector<std::string> options) {
    std::vector<std::string> argv = {BMS_AGENT_PATH, "--mqtt", "mqtt://127.0.0.1:" + std::to_string(brokerPort_),
                                     "--metrics", "127.0.0.1:" + std::to_string(metricsPort_)};
    argv.insert(argv.end(), options.begin(), options.end());
    agent_ = std::make_unique<Child>(argv, Path("agent.log"));
  }

  fs::path dir_;
  int brokerPort_ = 0, metricsPort_ = 0;
  std::unique_ptr<Child> broker_;
  std::map<std::string, std::unique_ptr<Child>> sims_;
  std::unique_ptr<Child> agent_;
};

// What a frozen simulator with these options reports.
LiveValues Expected(int cells, int sensors) {
  SimOptions options;
  options.cellCount = cells;
  options.ntcCount = sensors;
  options.frozen = true;
  return ComputeLive(options, DefaultRegisters(options), DefaultResistances(), 0);
}

TEST_F(AgentE2e, ThreePacksDiscoveryStateAvailabilityMetricsAndLastWill) {
  StartSim("a", {"--frozen", "--cells", "15", "--sensors", "3"});
  StartSim("b", {"--frozen", "--cells", "8", "--sensors", "2"});
  StartSim("c", {"--frozen", "--cells", "4", "--sensors", "1"});
  Subscriber live(brokerPort_);
  StartAgent({"--pack", "a=" + Path("a"), "--pack", "b=" + Path("b"), "--pack", "c=" + Path("c")});

  // State values equal the simulators'.
  const std::map<std::string, std::pair<int, int>> shapes = {{"a", {15, 3}}, {"b", {8, 2}}, {"c", {4, 1}}};
  for (const auto& [pack, shape] : shapes) {
    const int at = live.WaitFor(Topic("bms/" + pack + "/state"), 20000);
    ASSERT_GE(at, 0) << pack;
    const std::string state = live.Messages()[at].payload;
    const LiveValues expected = Expected(shape.first, shape.second);
    const std::vector<double> cells = JsonNumbers(state, "cells");
    ASSERT_EQ(cells.size(), static_cast<size_t>(shape.first)) << state;
    for (int i = 0; i < shape.first; ++i) EXPECT_NEAR(cells[i], expected.cellMv[i] / 1000.0, 1e-9) << pack << i;
    const std::vector<double> temps = JsonNumbers(state, "temperatures");
    ASSERT_EQ(temps.size(), static_cast<size_t>(shape.second));
    for (int i = 0; i < shape.second; ++i) EXPECT_NEAR(temps[i], (expected.ntcTemp[i] - 2731) / 10.0, 1e-9);
    EXPECT_NEAR(JsonNumbers(state, "voltage").at(0), expected.totalVoltage / 100.0, 1e-9);
    EXPECT_NEAR(JsonNumbers(state, "soc").at(0), expected.rsoc, 1e-9);
  }
  ASSERT_GE(live.WaitFor(TopicPayload("bms/status", "online"), 5000), 0);

  // Discovery, read by a subscriber that comes later: retained, with units,
  // classes and unique ids.
  for (const char* pack : {"a", "b", "c"}) {
    const std::string last = std::string("homeassistant/binary_sensor/vesk_bms_") + pack + "/fet_overtemp/config";
    ASSERT_GE(live.WaitFor(Topic(last), 10000), 0) << last;
  }
  Subscriber late(brokerPort_);
  const std::string cellConfig = "homeassistant/sensor/vesk_bms_a/cell_1/config";
  const int at = late.WaitFor(Topic(cellConfig), 10000);
  ASSERT_GE(at, 0);
  const Message cell = late.Messages()[at];
  EXPECT_TRUE(cell.retain);
  for (const char* key : {"\"unique_id\":\"vesk_bms_a_cell_1\"", "\"unit_of_measurement\":\"V\"",
                          "\"device_class\":\"voltage\"", "\"state_class\":\"measurement\"",
                          "\"state_topic\":\"bms/a/state\"", "\"value_template\":\"{{ value_json.cells[0] }}\"",
                          "\"identifiers\":[\"vesk_bms_a\"]", "\"model\":\"VBMS-15S-SIM\""})
    EXPECT_NE(cell.payload.find(key), std::string::npos) << key << " in " << cell.payload;
  // Per pack: 12 pack sensors, 3 binary sensors, 16 flags, the cells and sensors.
  const size_t wanted = (31 + 15 + 3) + (31 + 8 + 2) + (31 + 4 + 1);
  auto isConfig = [](const Message& m) { return m.topic.ends_with("/config"); };
  EXPECT_TRUE(late.WaitForCount(isConfig, wanted, 10000)) << late.Count();
  const auto all = late.Messages();
  std::set<std::string> ids;
  int configs = 0, cellsOfC = 0;
  for (const Message& m : all) {
    if (!m.topic.ends_with("/config")) continue;
    ++configs;
    EXPECT_TRUE(m.retain) << m.topic;
    const std::string id = TextField(m.payload, "unique_id");
    ASSERT_FALSE(id.empty()) << m.payload;
    EXPECT_TRUE(ids.insert(id).second) << "unique id twice: " << id;
    const std::string cellTopic = "homeassistant/sensor/vesk_bms_c/cell_";
    if (m.topic.starts_with(cellTopic) && std::isdigit(static_cast<unsigned char>(m.topic[cellTopic.size()])))
      ++cellsOfC;
  }
  EXPECT_EQ(cellsOfC, 4);
  EXPECT_EQ(configs, static_cast<int>(wanted));
  const int energy = late.WaitFor(Topic("homeassistant/sensor/vesk_bms_b/energy_charged/config"), 5000);
  ASSERT_GE(energy, 0);
  for (const char* key :
       {"\"device_class\":\"energy\"", "\"unit_of_measurement\":\"kWh\"", "\"state_class\":\"total_increasing\""})
    EXPECT_NE(late.Messages()[energy].payload.find(key), std::string::npos) << key;

  // The metrics pass promtool and carry the simulators' values.
  const std::string answer = HttpGet(metricsPort_, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer.substr(0, 200);
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  std::ofstream(Path("metrics.txt")) << body;
  Child promtool({PROMTOOL_PATH, "check", "metrics"}, Path("promtool.err"), Path("metrics.txt"), Path("promtool.out"));
  EXPECT_EQ(promtool.Wait(30000), 0) << ReadFile(Path("promtool.out")) << ReadFile(Path("promtool.err"));
  const LiveValues a = Expected(15, 3);
  char line[128];
  std::snprintf(line, sizeof line, "bms_cell_voltage_volts{pack=\"a\",cell=\"2\"} %.3f\n", a.cellMv[1] / 1000.0);
  EXPECT_NE(body.find(line), std::string::npos) << line;
  std::snprintf(line, sizeof line, "bms_temperature_celsius{pack=\"c\",sensor=\"1\"} %.1f\n",
                (Expected(4, 1).ntcTemp[0] - 2731) / 10.0);
  EXPECT_NE(body.find(line), std::string::npos) << line;
  EXPECT_NE(body.find("bms_up{pack=\"b\"} 1\n"), std::string::npos);
  EXPECT_TRUE(HttpGet(metricsPort_, "POST /metrics HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 405"));
  EXPECT_TRUE(HttpGet(metricsPort_, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));

  // Pack b's simulator dies: b, and only b, goes offline; it comes back
  // when its simulator does.
  const size_t mark = live.Count();
  sims_.erase("b");
  ASSERT_GE(live.WaitFor(TopicPayload("bms/b/availability", "offline"), 15000, mark), 0);
  const size_t offlineAt = live.Count();
  ASSERT_GE(live.WaitFor(Topic("bms/a/state"), 5000, offlineAt), 0);
  ASSERT_GE(live.WaitFor(Topic("bms/c/state"), 5000, offlineAt), 0);
  StartSim("b", {"--frozen", "--cells", "8", "--sensors", "2"});
  ASSERT_GE(live.WaitFor(TopicPayload("bms/b/availability", "online"), 15000, offlineAt), 0);
  for (const Message& m : live.Messages()) {
    if (m.topic == "bms/a/availability" || m.topic == "bms/c/availability") {
      EXPECT_EQ(m.payload, "online") << m.topic;
    }
  }

  // The agent is killed: the broker sends its last will.
  const size_t beforeKill = live.Count();
  agent_->Signal(SIGKILL);
  EXPECT_GE(live.WaitFor(TopicPayload("bms/status", "offline"), 10000, beforeKill), 0);
}

TEST_F(AgentE2e, BrokerRestartReconnectsAndPublishesDiscoveryAgain) {
  StartSim("a", {"--frozen", "--cells", "4", "--sensors", "1"});
  StartAgent({"--pack", "a=" + Path("a")});
  {
    Subscriber first(brokerPort_);
    ASSERT_GE(first.WaitFor(Topic("bms/a/state"), 20000), 0);
  }
  broker_.reset();  // killed
  // While the broker is away the agent keeps polling and drops readings;
  // its memory stays where it was.
  auto rssKb = [this] {
    std::ifstream status("/proc/" + std::to_string(agent_->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0L;
  };
  const long before = rssKb();
  Child idle({"/bin/sleep", "6"}, Path("sleep.err"));
  idle.Wait(10000);
  const long after = rssKb();
  EXPECT_LT(after, before + 2048) << before << " kB -> " << after << " kB";

  StartBroker();
  Subscriber second(brokerPort_);
  EXPECT_GE(second.WaitFor(Topic("homeassistant/sensor/vesk_bms_a/voltage/config"), 70000), 0);
  EXPECT_GE(second.WaitFor(TopicPayload("bms/status", "online"), 5000), 0);
  EXPECT_GE(second.WaitFor(Topic("bms/a/state"), 10000), 0);
  // Home Assistant announcing itself brings discovery again.
  const size_t mark = second.Count();
  second.Publish("homeassistant/status", "online");
  EXPECT_GE(second.WaitFor(Topic("homeassistant/sensor/vesk_bms_a/cell_1/config"), 10000, mark), 0);
  EXPECT_EQ(agent_->Wait(0), -2) << "the agent has ended";
}

TEST_F(AgentE2e, AlertFiresOnceAndClearsOnceAndRunsItsCommand) {
  // The sensor swings 25 +- 1.5 degrees C with a period of 15 s at this speed.
  StartSim("a", {"--cells", "4", "--sensors", "1", "--current", "0", "--speed", "60"});
  const std::string script = Path("notify.sh"), out = Path("notify.out");
  std::ofstream(script) << "#!/bin/sh\necho \"$* $BMS_ALERT_STATE $BMS_PACK\" >> " << out << "\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(Path("agent.toml")) << "[[pack]]\nname = \"a\"\ndevice = \"" << Path("a") << "\"\ninterval = 0.5\n\n"
                                    << "[[alert]]\nname = \"hot\"\nkind = \"temp_high\"\nthreshold = 26\n"
                                    << "hysteresis = 0.5\nhold = 0.5\ncommand = [\"" << script << "\", \"--tag\"]\n";
  Subscriber live(brokerPort_);
  StartAgent({"--config", Path("agent.toml")});
  const int fired = live.WaitFor(Topic("bms/a/alert"), 30000);
  ASSERT_GE(fired, 0);
  EXPECT_NE(live.Messages()[fired].payload.find("\"state\":\"firing\""), std::string::npos);
  const int cleared = live.WaitFor(Topic("bms/a/alert"), 20000, fired + 1);
  ASSERT_GE(cleared, 0);
  const std::string clearedText = live.Messages()[cleared].payload;
  EXPECT_NE(clearedText.find("\"state\":\"cleared\""), std::string::npos) << clearedText;
  EXPECT_NE(clearedText.find("\"alert\":\"hot\""), std::string::npos);
  // The command ran twice, with the documented arguments and variables.
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->Wait(15000), 0);
  std::istringstream lines(ReadFile(out));
  std::vector<std::string> calls;
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  ASSERT_GE(calls.size(), 2u);
  // The rule's arguments, then state, pack, rule, value and threshold, then
  // what the script printed of $BMS_ALERT_STATE and $BMS_PACK.
  for (int i = 0; i < 2; ++i) {
    std::istringstream words(calls[i]);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    const std::string state = i == 0 ? "firing" : "cleared";
    ASSERT_EQ(w.size(), 8u) << calls[i];
    EXPECT_EQ(w[0], "--tag");
    EXPECT_EQ(w[1], state);
    EXPECT_EQ(w[2], "a");
    EXPECT_EQ(w[3], "hot");
    const double value = std::stod(w[4]);
    EXPECT_TRUE(i == 0 ? value > 26.0 : value <= 25.5) << calls[i];
    EXPECT_EQ(w[5], "26.000");
    EXPECT_EQ(w[6], state);
    EXPECT_EQ(w[7], "a");
  }
  // Fired once and cleared once between those two events.
  int alerts = 0;
  for (int i = 0; i <= cleared; ++i) alerts += live.Messages()[i].topic == "bms/a/alert";
  EXPECT_EQ(alerts, 2);
}

TEST_F(AgentE2e, EnergyCounterSurvivesARestart) {
  StartSim("a", {"--frozen", "--cells", "4", "--sensors", "1", "--current", "20000"});
  const std::string state = Path("state");
  Subscriber live(brokerPort_);
  StartAgent({"--pack", "a=" + Path("a"), "--state-dir", state, "--interval", "0.3"});
  const int charged = live.WaitFor(
      [](const Message& m) {
        return m.topic == "bms/a/state" && JsonNumbers(m.payload, "energy_charged").at(0) > 0.0002;
      },
      30000);
  ASSERT_GE(charged, 0);
  agent_->Signal(SIGTERM);
  ASSERT_EQ(agent_->Wait(15000), 0);
  const std::string file = ReadFile(state + "/energy.toml");
  const size_t at = file.find("charged_kwh = ");
  ASSERT_NE(at, std::string::npos) << file;
  const double before = std::strtod(file.c_str() + at + 14, nullptr);
  EXPECT_GT(before, 0.0002);

  const size_t mark = live.Count();
  StartAgent({"--pack", "a=" + Path("a"), "--state-dir", state, "--interval", "0.3"});
  const int first = live.WaitFor(Topic("bms/a/state"), 20000, mark);
  ASSERT_GE(first, 0);
  EXPECT_GE(JsonNumbers(live.Messages()[first].payload, "energy_charged").at(0), before - 1e-4);
}

TEST_F(AgentE2e, BadConfigurationExitsWithTwoNamingTheKey) {
  std::ofstream(Path("bad.toml")) << "[[pack]]\nname = \"a\"\ndevice = \"/dev/null\"\ninterval = 0\n";
  agent_ = std::make_unique<Child>(
      std::vector<std::string>{BMS_AGENT_PATH, "--config", Path("bad.toml"), "--check-config"}, Path("agent.log"));
  EXPECT_EQ(agent_->Wait(10000), 2);
  const std::string log = ReadFile(Path("agent.log"));
  EXPECT_NE(log.find("pack[1].interval: "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
