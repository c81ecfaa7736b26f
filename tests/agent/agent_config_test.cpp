// bms-agent's configuration file and options: what they set, and the key
// each refusal names.
#include <gtest/gtest.h>

#include "agent/agent_config.h"

namespace {

AgentConfig Parse(const std::string& text) {
  AgentConfig config;
  ConfigError error;
  EXPECT_TRUE(ParseAgentConfig(text, config, error)) << error.Text();
  return config;
}

TEST(AgentConfig, FileSetsEveryPart) {
  const AgentConfig c = Parse(R"(
[agent]
state_dir = "/var/lib/bms-agent"
[mqtt]
url = "mqtts://broker.example:8884"
user = "bms"
password = "s3cret"
topic_prefix = "site1/bms"
[metrics]
listen = "0.0.0.0:9100"
[[pack]]
name = "house"
device = "/dev/ttyUSB0"
baud = 19200
parity = "even"
afe = 3
rtc = true
interval = 2.5
[[pack]]
name = "shed"
device = "/dev/ttyUSB1"
[[alert]]
name = "imbalance"
kind = "cell_delta"
threshold = 50
hysteresis = 10
hold = 30
packs = ["house"]
command = ["/usr/bin/logger", "-t", "bms"]
)");
  ASSERT_EQ(c.packs.size(), 2u);
  EXPECT_EQ(c.packs[0].baudRate, 19200);
  EXPECT_EQ(c.packs[0].parityIndex, 2);
  EXPECT_EQ(c.packs[0].afe, 3);
  EXPECT_TRUE(c.packs[0].rtc);
  EXPECT_EQ(c.packs[0].intervalMs, 2500u);
  EXPECT_EQ(c.packs[1].intervalMs, 1000u);
  EXPECT_TRUE(c.mqtt.enabled && c.mqtt.tls);
  EXPECT_EQ(c.mqtt.host, "broker.example");
  EXPECT_EQ(c.mqtt.port, 8884);
  EXPECT_EQ(c.mqtt.topicPrefix, "site1/bms");
  EXPECT_EQ(c.metrics.address, "0.0.0.0");
  EXPECT_EQ(c.metrics.port, 9100);
  EXPECT_EQ(c.stateDir, "/var/lib/bms-agent");
  ASSERT_EQ(c.alerts.size(), 1u);
  EXPECT_EQ(c.alerts[0].kind, AlertKind::kCellDelta);
  EXPECT_EQ(c.alerts[0].holdMs, 30000u);
  EXPECT_EQ(c.alerts[0].command.size(), 3u);
}

struct BadCase {
  const char* text;
  const char* key;
};

class AgentConfigRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(AgentConfigRefuses, NamingTheKey) {
  const std::string pack = "[[pack]]\nname = \"a\"\ndevice = \"/dev/ttyUSB0\"\n";
  AgentConfig config;
  ConfigError error;
  EXPECT_FALSE(ParseAgentConfig(std::string(GetParam().text), config, error) &&
               ParseAgentConfig(pack + GetParam().text, config, error));
  EXPECT_EQ(error.key, GetParam().key) << error.Text();
  EXPECT_FALSE(error.message.empty());
  EXPECT_EQ(error.Text().find('\n'), std::string::npos);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, AgentConfigRefuses, ::testing::Values(
    BadCase{"[[pack]]\nname = \"a\"\ndevice = \"/d\"\ninterval = 0\n", "pack[1].interval"},
    BadCase{"[[pack]]\nname = \"a\"\ndevice = \"/d\"\ninterval = \"1\"\n", "pack[1].interval"},
    BadCase{"[[pack]]\nname = \"a\"\ndevice = \"/d\"\nbaud = 0\n", "pack[1].baud"},
    BadCase{"[[pack]]\nname = \"a\"\ndevice = \"/d\"\nparity = \"mark\"\n", "pack[1].parity"},
    BadCase{"[[pack]]\nname = \"a\"\ndevice = \"/d\"\nafe = 6\n", "pack[1].afe"},
    BadCase{"[[pack]]\nname = \"a\"\ndevice = \"/d\"\nrtc = 1\n", "pack[1].rtc"},
    BadCase{"[[pack]]\nname = \"a b\"\ndevice = \"/d\"\n", "pack[1].name"},
    BadCase{"[[pack]]\ndevice = \"/d\"\n", "pack[1].name"},
    BadCase{"[[pack]]\nname = \"a\"\n", "pack[1].device"},
    BadCase{"[[pack]]\nname = \"a\"\ndevice = \"/d\"\nintervall = 2\n", "pack[1].intervall"},
    BadCase{"[[pack]]\nname = \"a\"\ndevice = \"/d\"\n[[pack]]\nname = \"a\"\ndevice = \"/e\"\n", "pack[2].name"},
    BadCase{"pack = 3\n", "pack"},
    BadCase{"[mqtt]\nurl = \"http://x\"\n", "mqtt.url"},
    BadCase{"[mqtt]\nurl = \"mqtt://x:99999\"\n", "mqtt.url"},
    BadCase{"[mqtt]\nurl = \"mqtt://user:pw@x\"\n", "mqtt.url"},
    BadCase{"[mqtt]\nkeepalive = 1\n", "mqtt.keepalive"},
    BadCase{"[mqtt]\ntopic_prefix = \"bms/#\"\n", "mqtt.topic_prefix"},
    BadCase{"[mqtt]\ndiscovery_prefix = \"/ha\"\n", "mqtt.discovery_prefix"},
    BadCase{"[mqtt]\ncert_file = \"/c.pem\"\n", "mqtt.key_file"},
    BadCase{"[mqtt]\npasword = \"x\"\n", "mqtt.pasword"},
    BadCase{"mqtt = 1\n", "mqtt"},
    BadCase{"[metrics]\nlisten = \"9464\"\n", "metrics.listen"},
    BadCase{"[metrics]\nlisten = \"300.0.0.1:9464\"\n", "metrics.listen"},
    BadCase{"[agent]\nstate_dir = 5\n", "agent.state_dir"},
    BadCase{"[[alert]]\nname = \"x\"\nkind = \"hot\"\n", "alert[1].kind"},
    BadCase{"[[alert]]\nname = \"x\"\nkind = \"temp_high\"\n", "alert[1].threshold"},
    BadCase{"[[alert]]\nname = \"x\"\nkind = \"cell_low\"\nthreshold = 9\n", "alert[1].threshold"},
    BadCase{"[[alert]]\nname = \"x\"\nkind = \"silent\"\nthreshold = 5\nhold = -1\n", "alert[1].hold"},
    BadCase{"[[alert]]\nname = \"x\"\nkind = \"protection\"\ncommand = \"ls\"\n", "alert[1].command"},
    BadCase{"[[alert]]\nname = \"x\"\nkind = \"protection\"\npacks = [\"nope\"]\n", "alert[1].packs"},
    BadCase{"[[alert]]\nname = \"x\"\nkind = \"protection\"\nlevel = 2\n", "alert[1].level"},
    BadCase{"colour = \"red\"\n", "colour"},
    BadCase{"\"\" = 4\n", "\"\""},
    BadCase{"[mqtt]\n\"a\\nb\" = 4\n", "mqtt.a?b"},
    BadCase{"[[pack]\n", "line 1, column 8"}));
// clang-format on

ConfigError OptionError(std::vector<std::string> args, const std::string& file = "") {
  AgentOptions options;
  AgentConfig config;
  ConfigError error;
  if (!file.empty()) {
    EXPECT_TRUE(ParseAgentConfig(file, config, error)) << error.Text();
  }
  EXPECT_FALSE(ParseAgentOptions(args, options, error) && ApplyAgentOptions(options, config, error));
  return error;
}

TEST(AgentOptions, RefusalsNameTheOption) {
  EXPECT_EQ(OptionError({"--pack", "house"}).key, "--pack");
  EXPECT_EQ(OptionError({"--pack", "a b=/dev/x"}).key, "--pack");
  EXPECT_EQ(OptionError({"--pack"}).key, "--pack");
  EXPECT_EQ(OptionError({"--interval", "0.1", "--pack", "a=/d"}).key, "--interval");
  EXPECT_EQ(OptionError({"--mqtt", "tcp://x", "--pack", "a=/d"}).key, "--mqtt");
  EXPECT_EQ(OptionError({"--metrics", "x", "--pack", "a=/d"}).key, "--metrics");
  EXPECT_EQ(OptionError({"--frobnicate"}).key, "--frobnicate");
  EXPECT_EQ(OptionError({"--topic-prefix", "a/+", "--pack", "a=/d"}).key, "--topic-prefix");
  EXPECT_EQ(OptionError({}).key, "pack");
}

TEST(AgentOptions, OptionsWinOverTheFile) {
  AgentConfig config = Parse("[mqtt]\nurl = \"mqtt://file\"\n[[pack]]\nname = \"a\"\ndevice = \"/dev/file\"\n");
  AgentOptions options;
  ConfigError error;
  ASSERT_TRUE(ParseAgentOptions({"--pack", "a=/dev/option", "--pack=b=/dev/b", "--mqtt", "mqtt://opt:1884", "--metrics",
                                 "off", "--interval", "2"},
                                options, error));
  ASSERT_TRUE(ApplyAgentOptions(options, config, error)) << error.Text();
  ASSERT_EQ(config.packs.size(), 2u);
  EXPECT_EQ(config.packs[0].device, "/dev/option");
  EXPECT_EQ(config.packs[1].device, "/dev/b");
  EXPECT_EQ(config.packs[1].intervalMs, 2000u);
  EXPECT_EQ(config.packs[0].intervalMs, 2000u);
  EXPECT_EQ(config.mqtt.host, "opt");
  EXPECT_EQ(config.mqtt.port, 1884);
  EXPECT_FALSE(config.metrics.enabled);
}

TEST(AgentOptions, QuickStartNeedsNoFile) {
  AgentOptions options;
  AgentConfig config;
  ConfigError error;
  ASSERT_TRUE(ParseAgentOptions(
      {"--pack", "house=/dev/ttyUSB0", "--mqtt", "mqtt://localhost", "--metrics", "127.0.0.1:9464"}, options, error));
  ASSERT_TRUE(ApplyAgentOptions(options, config, error)) << error.Text();
  EXPECT_EQ(config.mqtt.port, 1883);
  EXPECT_FALSE(config.mqtt.tls);
  EXPECT_EQ(config.packs.at(0).name, "house");
}

TEST(AgentConfig, MessagesNeverShowThePassword) {
  AgentConfig config;
  ConfigError error;
  EXPECT_FALSE(ParseAgentConfig("[mqtt]\npassword = \"hunter2\"\nurl = \"ftp://x\"\n", config, error));
  EXPECT_EQ(error.Text().find("hunter2"), std::string::npos);
  EXPECT_FALSE(ParseAgentConfig("[mqtt]\npassword = 42\n", config, error));
  EXPECT_EQ(error.key, "mqtt.password");
}

}  // namespace
