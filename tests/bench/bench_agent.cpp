// bms-agent watching eight simulated packs at 1 Hz, publishing to a real
// mosquitto broker: the agent's CPU use (share of one core), its resident
// memory, and the time from each cycle's last reply to its MQTT state
// message (the agent's own bms_publish_latency_seconds metrics).
//
//   build/default/tests/bench_agent                   60 s
//   BENCH_AGENT_SECONDS=300 build/default/tests/bench_agent
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/agent/e2e/agent_harness.h"

using namespace agent_harness;
namespace fs = std::filesystem;

namespace {

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  return 0;
}

std::string Scrape(int port) { return HttpGet(port, "GET /metrics HTTP/1.0\r\n\r\n"); }

double SumOf(const std::string& metrics, const std::string& name) {
  double total = 0;
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(name + "{")) total += std::atof(line.c_str() + line.rfind(' ') + 1);
  return total;
}

double MaxOf(const std::string& metrics, const std::string& name) {
  double most = 0;
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(name + "{")) most = std::max(most, std::atof(line.c_str() + line.rfind(' ') + 1));
  return most;
}

}  // namespace

int main() {
  const char* env = std::getenv("BENCH_AGENT_SECONDS");
  const int seconds = env ? std::max(5, std::atoi(env)) : 60;
  constexpr int kPacks = 8;
  const fs::path dir = fs::temp_directory_path() / ("bench-agent-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int brokerPort = FreePort(), metricsPort = FreePort();
  std::ofstream((dir / "mosquitto.conf").string())
      << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stderr\n";
  Child broker({MOSQUITTO_PATH, "-c", (dir / "mosquitto.conf").string()}, "");
  if (!broker.WaitForOutput(" running", 10000)) {
    std::fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<Child>> sims;
  std::vector<std::string> agentArgs = {BMS_AGENT_PATH, "--mqtt", "mqtt://127.0.0.1:" + std::to_string(brokerPort),
                                        "--metrics", "127.0.0.1:" + std::to_string(metricsPort)};
  for (int i = 0; i < kPacks; ++i) {
    const std::string link = (dir / ("p" + std::to_string(i))).string();
    sims.push_back(std::make_unique<Child>(
        std::vector<std::string>{BMS_SIM_PATH, "--link", link, "--cells", "16", "--sensors", "4"}, "/dev/null"));
    if (!sims.back()->WaitForOutput("\n", 10000)) {
      std::fprintf(stderr, "bms-sim did not start\n");
      return 1;
    }
    agentArgs.push_back("--pack");
    agentArgs.push_back("p" + std::to_string(i) + "=" + link);
  }
  Subscriber subscriber(brokerPort);
  Child agent(agentArgs, (dir / "agent.log").string());
  // Start-up (discovery) is left out: measure from the first state of every pack.
  for (int i = 0; i < kPacks; ++i)
    subscriber.WaitFor([&](const Message& m) { return m.topic == "bms/p" + std::to_string(i) + "/state"; }, 20000);
  const size_t firstMessages = subscriber.Count();
  const std::string before = Scrape(metricsPort);
  const double cpuBefore = CpuSeconds(agent.pid());
  const auto start = Steady::now();
  Child wait({"/bin/sleep", std::to_string(seconds)}, "/dev/null");
  wait.Wait((seconds + 10) * 1000);
  const double wall = std::chrono::duration<double>(Steady::now() - start).count();
  const double cpu = CpuSeconds(agent.pid()) - cpuBefore;
  const long rssKb = StatusKb(agent.pid(), "VmRSS"), peakKb = StatusKb(agent.pid(), "VmHWM");
  const std::string after = Scrape(metricsPort);
  size_t states = 0;
  const auto messages = subscriber.Messages();
  for (size_t i = firstMessages; i < messages.size(); ++i) states += messages[i].topic.ends_with("/state");
  const double count =
      SumOf(after, "bms_publish_latency_seconds_count") - SumOf(before, "bms_publish_latency_seconds_count");
  const double sum = SumOf(after, "bms_publish_latency_seconds_sum") - SumOf(before, "bms_publish_latency_seconds_sum");
  std::printf("bms-agent, %d packs (16 cells, 4 sensors) at 1 Hz for %.0f s\n", kPacks, wall);
  std::printf("  CPU:     %.2f s = %.2f %% of one core\n", cpu, 100 * cpu / wall);
  std::printf("  memory:  %.1f MB resident (peak %.1f MB)\n", rssKb / 1024.0, peakKb / 1024.0);
  std::printf("  states:  %zu published (%.2f per pack per second)\n", states, states / wall / kPacks);
  std::printf("  latency: last reply to MQTT publish, mean %.3f ms over %.0f cycles, max %.3f ms\n",
              count ? 1000 * sum / count : 0.0, count, 1000 * MaxOf(after, "bms_publish_latency_max_seconds"));
  agent.Signal(SIGTERM);
  agent.Wait(10000);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
