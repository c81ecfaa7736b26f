// bms-agent's pieces without a broker: alert hysteresis and hold time,
// energy integration and its file, the HTTP request judge, the state,
// discovery and metrics texts, and the agent's publishing on a recording
// sink with a virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/agent.h"
#include "agent/alert_rules.h"
#include "agent/command_runner.h"
#include "agent/energy_counter.h"
#include "agent/home_assistant.h"
#include "agent/http_metrics.h"
#include "agent/metrics_text.h"
#include "tests/support/scratch_dir.h"

namespace {

AlertRule Rule(AlertKind kind, double threshold, double hysteresis, uint32_t holdMs) {
  AlertRule rule;
  rule.name = "r";
  rule.kind = kind;
  rule.threshold = threshold;
  rule.hysteresis = hysteresis;
  rule.holdMs = holdMs;
  return rule;
}

TEST(AlertTracker, HysteresisAndHoldKeepItFromFlapping) {
  AlertTracker t(Rule(AlertKind::kCellDelta, 50, 10, 2000));
  uint64_t now = 0;
  auto step = [&](std::optional<double> q) {
    now += 1000;
    return t.Update(q, now);
  };
  EXPECT_EQ(step(60), std::nullopt);  // breached, hold begins
  EXPECT_EQ(step(40), std::nullopt);  // back under: the hold starts over
  EXPECT_EQ(step(60), std::nullopt);
  EXPECT_EQ(step(61), std::nullopt);
  EXPECT_EQ(step(62), std::optional<bool>(true));  // 2 s over the threshold
  EXPECT_EQ(step(45), std::nullopt);               // under the threshold, not under the hysteresis
  EXPECT_EQ(step(55), std::nullopt);
  EXPECT_EQ(step(std::nullopt), std::nullopt);  // unknown: nothing changes
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(step(40), std::nullopt);
  EXPECT_EQ(step(40), std::nullopt);
  EXPECT_EQ(step(40), std::optional<bool>(false));
  EXPECT_FALSE(t.Active());
}

TEST(AlertTracker, LowKindsFireBelowAndClearAbove) {
  AlertTracker t(Rule(AlertKind::kCellLow, 3.0, 0.1, 0));
  EXPECT_EQ(t.Update(2.99, 1), std::optional<bool>(true));
  EXPECT_EQ(t.Update(3.05, 2), std::nullopt);
  EXPECT_EQ(t.Update(3.1, 3), std::optional<bool>(false));
}

TEST(AlertQuantity, FromTheReading) {
  PackReading r;
  r.online = true;
  r.status.cellCount = r.status.cellVoltageCount = 3;
  r.status.cellVoltage[0] = 3300;
  r.status.cellVoltage[1] = 3350;
  r.status.cellVoltage[2] = 3290;
  r.status.ntcCount = 2;
  r.status.ntcTemp[0] = 2731 + 250;
  r.status.ntcTemp[1] = 2731 - 50;
  r.status.protectStatus = 0x0101;
  r.lastGoodMs = 1000;
  EXPECT_DOUBLE_EQ(*AlertQuantity(AlertKind::kCellDelta, r, 0), 60);
  EXPECT_DOUBLE_EQ(*AlertQuantity(AlertKind::kCellLow, r, 0), 3.29);
  EXPECT_DOUBLE_EQ(*AlertQuantity(AlertKind::kCellHigh, r, 0), 3.35);
  EXPECT_NEAR(*AlertQuantity(AlertKind::kTempHigh, r, 0), 25.0, 1e-9);
  EXPECT_NEAR(*AlertQuantity(AlertKind::kTempLow, r, 0), -5.0, 1e-9);
  EXPECT_DOUBLE_EQ(*AlertQuantity(AlertKind::kProtection, r, 0), 2);
  EXPECT_DOUBLE_EQ(*AlertQuantity(AlertKind::kSilent, r, 31000), 30);
  r.online = false;
  EXPECT_EQ(AlertQuantity(AlertKind::kCellDelta, r, 0), std::nullopt);
  EXPECT_DOUBLE_EQ(*AlertQuantity(AlertKind::kSilent, r, 61000), 60);
}

TEST(AlertCommand, ArgumentsAndEnvironment) {
  AlertRule rule = Rule(AlertKind::kTempHigh, 45, 5, 0);
  rule.name = "hot";
  rule.command = {"/usr/local/bin/notify", "--to", "me; rm -rf /"};
  const auto args = AlertCommandArgs(rule, "house", true, 47.25);
  const std::vector<std::string> want = {
      "/usr/local/bin/notify", "--to", "me; rm -rf /", "firing", "house", "hot", "47.250", "45.000"};
  EXPECT_EQ(args, want);
  const auto env = AlertCommandEnv(rule, "house", false, 39.5);
  EXPECT_NE(std::find(env.begin(), env.end(), "BMS_ALERT_STATE=cleared"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "BMS_ALERT_VALUE=39.500"), env.end());
  EXPECT_EQ(AlertEventJson(rule, "house", true, 47.25),
            "{\"alert\":\"hot\",\"kind\":\"temp_high\",\"pack\":\"house\",\"state\":\"firing\",\"value\":47.250,"
            "\"threshold\":45.000}");
}

// A stop does not drop the alert commands still waiting: the notice of an
// alert that fired or cleared just before the agent stopped still goes out.
TEST(CommandRunner, AStopRunsTheCommandsStillWaiting) {
  const auto dir = ScratchDir("runner");
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "out").string();
  {
    CommandRunner runner([](const std::string&) {});
    for (const char* word : {"one", "two", "three"})
      ASSERT_TRUE(runner.Run({"/bin/sh", "-c", "echo \"$0\" >> \"$1\"", word, out}, {}));
  }
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "one\ntwo\nthree\n");
  std::filesystem::remove_all(dir);
}

TEST(EnergyIntegrator, ChargeDischargeZeroCrossingAndGaps) {
  EnergyIntegrator e(60000);
  e.Add(1000, 0);
  e.Add(1000, 120000);  // a gap over the limit: not joined
  EXPECT_DOUBLE_EQ(e.chargedKwh, 0);
  EnergyIntegrator f(60000);
  for (uint64_t t = 0; t <= 3600000; t += 1000) f.Add(1000, t);  // 1 kW for one hour
  EXPECT_NEAR(f.chargedKwh, 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(f.dischargedKwh, 0);
  EnergyIntegrator g(60000);
  g.Add(100, 0);
  g.Add(-100, 36000);  // crosses zero half way: 0.25 Wh in, 0.25 Wh out
  EXPECT_NEAR(g.chargedKwh, 0.00025, 1e-12);
  EXPECT_NEAR(g.dischargedKwh, 0.00025, 1e-12);
  g.Break();
  g.Add(-100, 40000);
  EXPECT_NEAR(g.dischargedKwh, 0.00025, 1e-12);
}

TEST(EnergyFile, WrittenWholeAndReadBack) {
  const auto dir = ScratchDir("energy");
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "energy.toml").string();
  EnergyFile totals = {{"house", {12.345678901, 0.5}}, {"shed", {0, 3}}};
  std::string error;
  ASSERT_TRUE(SaveEnergyFile(path, totals, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EnergyFile read;
  ASSERT_TRUE(LoadEnergyFile(path, read, error)) << error;
  EXPECT_NEAR(read["house"].chargedKwh, 12.345678901, 1e-9);
  EXPECT_DOUBLE_EQ(read["shed"].dischargedKwh, 3);
  EnergyFile none;
  EXPECT_TRUE(LoadEnergyFile((dir / "missing.toml").string(), none, error));
  EXPECT_TRUE(none.empty());
  for (const char* bad : {"[a]\ncharged_kwh = -1\n", "[a]\ncharged_kwh = nan\n", "a = 1\n", "[a]\nx = 1\n", "[a"}) {
    EnergyFile kept = totals;
    EXPECT_FALSE(ParseEnergyFile(bad, kept, error)) << bad;
    EXPECT_EQ(kept.size(), 2u);
  }
  std::filesystem::remove_all(dir);
}

TEST(HttpJudge, OnlyGetMetrics) {
  struct Case {
    std::string request;
    HttpVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", HttpVerdict::kMetrics},
      {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", HttpVerdict::kMetrics},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\n", HttpVerdict::kIncomplete},
      {"GET /metr", HttpVerdict::kIncomplete},
      {"GET / HTTP/1.1\r\n\r\n", HttpVerdict::kNotFound},
      {"GET /metrics/../x HTTP/1.1\r\n\r\n", HttpVerdict::kNotFound},
      {"POST /metrics HTTP/1.1\r\n\r\n", HttpVerdict::kMethodNotAllowed},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", HttpVerdict::kMethodNotAllowed},
      {"GET /metrics HTTP/2\r\n\r\n", HttpVerdict::kBadRequest},
      {"GET  /metrics HTTP/1.1\r\n\r\n", HttpVerdict::kBadRequest},
      {"\x16\x03\x01\x02\x01\n", HttpVerdict::kBadRequest},
      {"GET /metrics HTTP/1.1\r\n" + std::string(kMaxHttpRequest, 'a'), HttpVerdict::kTooLarge},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeHttpRequest(c.request), c.verdict) << c.request.substr(0, 40);
  const std::string ok = HttpResponse(HttpVerdict::kMetrics, "x 1\n");
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(ok.find("Content-Length: 4\r\n"), std::string::npos);
  EXPECT_TRUE(ok.ends_with("\r\n\r\nx 1\n"));
}

PackReading SampleReading() {
  PackReading r;
  r.pack = "house";
  r.online = r.everRead = true;
  PackStatus& s = r.status;
  s.cellCount = s.cellVoltageCount = 2;
  s.cellVoltage[0] = 3312;
  s.cellVoltage[1] = 3330;
  s.ntcCount = 1;
  s.ntcTemp[0] = 2981;
  s.totalVoltage = 664;
  s.current = 65536 - 150;  // -1.50 A
  s.remainCap = 480;
  s.nominalCap = 1000;
  s.fullChargeCap = 900;
  s.rsoc = 53;
  s.cycleCount = 7;
  s.fetStatus = 2;
  s.balanceStatus = 2;
  s.protectStatus = 1u << 10;
  r.chargedKwh = 1.25;
  r.dischargedKwh = 0.5;
  return r;
}

TEST(StateJson, DisplayUnits) {
  EXPECT_EQ(StateJson(SampleReading()),
            "{\"pack\":\"house\",\"online\":true,\"voltage\":6.64,\"current\":-1.50,\"power\":-10.0,\"soc\":53,"
            "\"remaining_capacity\":4.80,\"full_capacity\":9.00,\"cycles\":7,\"cells\":[3.312,3.330],"
            "\"cell_min\":3.312,\"cell_max\":3.330,\"cell_delta\":18,\"temperatures\":[25.0],\"charge_fet\":false,"
            "\"discharge_fet\":true,\"balancing\":true,\"balancing_cells\":[2],\"protection\":{"
            "\"cell_overvoltage\":false,\"cell_undervoltage\":false,\"pack_overvoltage\":false,"
            "\"pack_undervoltage\":false,\"charge_overtemp\":false,\"charge_undertemp\":false,"
            "\"discharge_overtemp\":false,\"discharge_undertemp\":false,\"charge_overcurrent\":false,"
            "\"discharge_overcurrent\":false,\"short_circuit\":true,\"afe_error\":false,\"board_locked\":false,"
            "\"charge_mos_damaged\":false,\"discharge_mos_damaged\":false,\"fet_overtemp\":false},"
            "\"energy_charged\":1.2500,\"energy_discharged\":0.5000}");
  EXPECT_EQ(JsonString(std::string("a\"\\\n\xC3\xA9\xFF", 7)), "\"a\\\"\\\\\\u000a\xC3\xA9?\"");
}

TEST(Discovery, OneDevicePerPackWithEverySensor) {
  MqttConfig mqtt;
  PackConfig pack;
  pack.name = "house";
  pack.serial = "SN42";
  const auto messages = DiscoveryMessages(mqtt, pack, SampleReading());
  // 12 pack sensors, 3 binary sensors, 2 cells, 1 temperature, 16 protection flags.
  EXPECT_EQ(messages.size(), 12u + 3 + 2 + 1 + 16);
  for (const MqttMessage& m : messages) {
    EXPECT_TRUE(m.retain);
    const bool sensor = m.topic.starts_with("homeassistant/sensor/vesk_bms_house/"),
               binary = m.topic.starts_with("homeassistant/binary_sensor/vesk_bms_house/");
    EXPECT_TRUE((sensor || binary) && m.topic.ends_with("/config")) << m.topic;
    const std::string key = m.topic.substr(m.topic.rfind('/', m.topic.size() - 8) + 1);
    EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), key.size() - 7) << m.topic;
    EXPECT_NE(m.payload.find("\"serial_number\":\"SN42\""), std::string::npos);
    EXPECT_NE(m.payload.find("\"availability_mode\":\"all\""), std::string::npos);
  }
  auto find = [&](const std::string& key) {
    for (const MqttMessage& m : messages)
      if (m.topic.find("/" + key + "/") != std::string::npos) return m.payload;
    return std::string();
  };
  EXPECT_NE(find("temperature_1").find("\"unit_of_measurement\":\"°C\""), std::string::npos);
  EXPECT_NE(find("soc").find("\"device_class\":\"battery\""), std::string::npos);
  EXPECT_NE(find("short_circuit").find("\"device_class\":\"problem\""), std::string::npos);
  EXPECT_NE(find("charge_fet").find("{{ 'ON' if value_json.charge_fet else 'OFF' }}"), std::string::npos);
  const auto removals = DiscoveryRemovals(mqtt, pack, 4, 2, 2, 1);
  ASSERT_EQ(removals.size(), 3u);
  EXPECT_EQ(removals[0].topic, "homeassistant/sensor/vesk_bms_house/cell_3/config");
  EXPECT_TRUE(removals[0].payload.empty() && removals[0].retain);
}

TEST(Metrics, FamiliesLabelsAndEscapes) {
  PackReading silent;
  silent.pack = "odd\"name";
  const std::string text = MetricsText({SampleReading(), silent}, {{"house", "hot", true}}, 5000);
  EXPECT_NE(text.find("bms_up{pack=\"house\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("bms_up{pack=\"odd\\\"name\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("bms_cell_voltage_volts{pack=\"house\",cell=\"2\"} 3.330\n"), std::string::npos);
  EXPECT_NE(text.find("bms_temperature_celsius{pack=\"house\",sensor=\"1\"} 25.0\n"), std::string::npos);
  EXPECT_NE(text.find("bms_protection_active{pack=\"house\",flag=\"short_circuit\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("bms_energy_charged_joules_total{pack=\"house\"} 4500000.0\n"), std::string::npos);
  EXPECT_NE(text.find("bms_alert_active{pack=\"house\",alert=\"hot\"} 1\n"), std::string::npos);
  // A pack never read has no values, only its up and counters.
  EXPECT_EQ(text.find("bms_pack_voltage_volts{pack=\"odd"), std::string::npos);
  // Each family is declared once.
  std::set<std::string> families;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("# TYPE ")) {
      EXPECT_TRUE(families.insert(line).second) << line;
    }
}

PackConfig HousePack() {
  PackConfig pack;
  pack.name = "house";
  pack.device = "/dev/x";
  return pack;
}

class FakeClock : public Clock {
 public:
  uint64_t TickMs() override { return now; }
  void SleepMs(uint32_t ms) override { now += ms; }
  uint64_t now = 1000;
};

class RecordingSink : public MessageSink {
 public:
  bool Publish(const MqttMessage& m) override {
    if (!connected) return false;
    messages.push_back(m);
    return true;
  }
  bool Connected() const override { return connected; }
  int Count(const std::string& topicPart) const {
    int n = 0;
    for (const MqttMessage& m : messages) n += m.topic.find(topicPart) != std::string::npos;
    return n;
  }
  bool connected = true;
  std::vector<MqttMessage> messages;
};

TEST(Agent, PublishesDiscoveryOnceAvailabilityOnChangeAndAlertsOnce) {
  AgentConfig config;
  config.mqtt.enabled = true;
  config.packs.push_back(HousePack());
  config.alerts.push_back(Rule(AlertKind::kProtection, 0, 0, 0));
  FakeClock clock;
  std::vector<std::string> log;
  Agent agent(config, clock, [&](const std::string& line) { log.push_back(line); });
  RecordingSink sink;
  agent.SetSink(&sink);
  PackStatus s = SampleReading().status;
  for (int i = 0; i < 3; ++i) {
    clock.now += 1000;
    agent.OnCycle(0, s, true, {});
  }
  EXPECT_EQ(sink.Count("/cell_1/config"), 1);
  EXPECT_EQ(sink.Count("bms/house/state"), 3);
  EXPECT_EQ(sink.Count("bms/house/availability"), 1);
  EXPECT_EQ(sink.Count("bms/house/alert"), 1);  // short circuit flag
  clock.now += 1000;
  agent.OnCycle(0, s, false, {});
  EXPECT_EQ(sink.messages.back().payload, "offline");
  EXPECT_EQ(sink.Count("bms/house/state"), 3);
  // The pack reports more cells: the new cell is discovered.
  s.cellCount = s.cellVoltageCount = 3;
  s.cellVoltage[2] = 3300;
  s.protectStatus = 0;
  clock.now += 1000;
  agent.OnCycle(0, s, true, {});
  EXPECT_EQ(sink.Count("/cell_3/config"), 1);
  EXPECT_EQ(sink.Count("bms/house/alert"), 2);  // cleared
  // A reconnection and Home Assistant's start bring discovery again.
  agent.OnBrokerConnected();
  agent.OnHomeAssistantOnline();
  EXPECT_EQ(sink.Count("/cell_1/config"), 4);
  // While the broker is away nothing is kept for later.
  sink.connected = false;
  const size_t before = sink.messages.size();
  for (int i = 0; i < 100; ++i) {
    clock.now += 1000;
    agent.OnCycle(0, s, true, {});
  }
  EXPECT_EQ(sink.messages.size(), before);
  // One log line per change of state, not per cycle.
  EXPECT_EQ(log.size(), 6u);  // online, fired, offline, online, cleared, Home Assistant
  for (const std::string& line : log) EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(Agent, EnergyIsSavedEveryMinuteAndLoadedAtStart) {
  const auto dir = ScratchDir("agent_energy");
  AgentConfig config;
  config.stateDir = dir.string();
  std::filesystem::create_directories(dir);
  config.packs.push_back(HousePack());
  FakeClock clock;
  PackStatus s = SampleReading().status;  // discharging 9.96 W
  {
    Agent agent(config, clock, [](const std::string&) {});
    for (int i = 0; i <= 59; ++i, clock.now += 1000) agent.OnCycle(0, s, true, {});
    EXPECT_FALSE(std::filesystem::exists(dir / "energy.toml"));
    agent.OnCycle(0, s, true, {});  // 60 s after the start
    EXPECT_TRUE(std::filesystem::exists(dir / "energy.toml"));
  }
  Agent restarted(config, clock, [](const std::string&) {});
  restarted.LoadEnergy();
  EXPECT_NEAR(restarted.Reading(0).dischargedKwh, 9.96 * 60 / 3600 / 1000, 1e-9);
  std::filesystem::remove_all(dir);
}

}  // namespace
