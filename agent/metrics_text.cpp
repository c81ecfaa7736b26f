#include "agent/metrics_text.h"

#include <functional>

std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

class Exposition {
 public:
  // Starts a family; samples follow with Sample.
  void Family(const char* name, const char* type, const char* help) {
    name_ = name;
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& labels, const std::string& value) {
    out_ += name_ + "{" + labels + "} " + value + "\n";
  }
  // A sample of a summary's part ("_sum", "_count").
  void Sample(const std::string& labels, const char*, const char* suffix, const std::string& value) {
    out_ += name_ + suffix + "{" + labels + "} " + value + "\n";
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string name_;
  std::string out_;
};

std::string Pack(const PackReading& r) { return "pack=\"" + LabelValue(r.pack) + "\""; }

}  // namespace

std::string MetricsText(const std::vector<PackReading>& readings, const std::vector<AlertMetric>& alerts,
                        uint64_t nowMs, const std::vector<PublishLatency>& latencies) {
  Exposition e;
  e.Family("bms_up", "gauge", "1 when the last poll cycle read the pack, else 0.");
  for (const PackReading& r : readings) e.Sample(Pack(r), r.online ? "1" : "0");
  e.Family("bms_last_reading_age_seconds", "gauge", "Seconds since the last good poll cycle of the pack.");
  for (const PackReading& r : readings)
    if (r.everRead) e.Sample(Pack(r), JsonNumber((nowMs - r.lastGoodMs) / 1000.0, 3));

  // Values exist once a pack has been read; a pack that is offline keeps its
  // last values (bms_up tells whether they are fresh).
  std::vector<const PackReading*> read;
  for (const PackReading& r : readings)
    if (r.everRead) read.push_back(&r);
  auto perPack = [&](const char* name, const char* type, const char* help,
                     std::function<std::string(const PackReading&)> value) {
    e.Family(name, type, help);
    for (const PackReading* r : read) e.Sample(Pack(*r), value(*r));
  };
  perPack("bms_pack_voltage_volts", "gauge", "Pack voltage.",
          [](auto& r) { return JsonNumber(PackVolts(r.status), 2); });
  perPack("bms_pack_current_amperes", "gauge", "Pack current; negative while discharging.",
          [](auto& r) { return JsonNumber(PackAmps(r.status), 2); });
  perPack("bms_pack_power_watts", "gauge", "Pack power; negative while discharging.",
          [](auto& r) { return JsonNumber(PackWatts(r.status), 2); });
  perPack("bms_state_of_charge_ratio", "gauge", "Relative state of charge, 0 to 1.",
          [](auto& r) { return JsonNumber(r.status.rsoc / 100.0, 2); });
  // Charge in coulombs, the base unit (1 Ah = 3600 C).
  perPack("bms_remaining_capacity_coulombs", "gauge", "Remaining capacity (Ah x 3600).",
          [](auto& r) { return JsonNumber(CapacityMah(r.status.remainCap) * 3.6, 1); });
  perPack("bms_full_capacity_coulombs", "gauge", "Full-charge capacity (Ah x 3600).",
          [](auto& r) { return JsonNumber(FullChargeCapMah(r.status) * 3.6, 1); });
  perPack("bms_charge_cycles", "gauge", "Charge cycles the BMS has counted.",
          [](auto& r) { return std::to_string(r.status.cycleCount); });
  perPack("bms_cell_voltage_min_volts", "gauge", "Lowest cell voltage.",
          [](auto& r) { return JsonNumber(CellRangeOf(r.status).lowestMv / 1000.0, 3); });
  perPack("bms_cell_voltage_max_volts", "gauge", "Highest cell voltage.",
          [](auto& r) { return JsonNumber(CellRangeOf(r.status).highestMv / 1000.0, 3); });
  perPack("bms_cell_voltage_spread_volts", "gauge", "Highest minus lowest cell voltage.",
          [](auto& r) { return JsonNumber(CellRangeOf(r.status).DifferenceMv() / 1000.0, 3); });

  e.Family("bms_cell_voltage_volts", "gauge", "Cell voltage.");
  for (const PackReading* r : read)
    for (int i = 0; i < ShownCells(r->status); ++i)
      e.Sample(Pack(*r) + ",cell=\"" + std::to_string(i + 1) + "\"", JsonNumber(CellVolts(r->status, i), 3));
  e.Family("bms_cell_balancing", "gauge", "1 while the cell is being balanced.");
  for (const PackReading* r : read)
    for (int i = 0; i < ShownCells(r->status); ++i)
      e.Sample(Pack(*r) + ",cell=\"" + std::to_string(i + 1) + "\"", (r->status.balanceStatus >> i) & 1 ? "1" : "0");
  e.Family("bms_temperature_celsius", "gauge", "Temperature sensor reading.");
  for (const PackReading* r : read)
    for (int i = 0; i < ShownSensors(r->status); ++i)
      e.Sample(Pack(*r) + ",sensor=\"" + std::to_string(i + 1) + "\"", JsonNumber(SensorCelsius(r->status, i), 1));
  e.Family("bms_fet_on", "gauge", "1 while the FET is switched on.");
  for (const PackReading* r : read) {
    e.Sample(Pack(*r) + ",fet=\"charge\"", r->status.fetStatus & 1 ? "1" : "0");
    e.Sample(Pack(*r) + ",fet=\"discharge\"", r->status.fetStatus & 2 ? "1" : "0");
  }
  e.Family("bms_protection_active", "gauge", "1 while the BMS reports the protection or fault flag.");
  for (const PackReading* r : read)
    for (int bit = 0; bit < kProtectionBits; ++bit)
      e.Sample(Pack(*r) + ",flag=\"" + ProtectionKey(bit) + "\"", (r->status.protectStatus >> bit) & 1 ? "1" : "0");
  // Energy in joules, the base unit (1 kWh = 3.6 MJ).
  e.Family("bms_energy_charged_joules_total", "counter", "Energy into the pack, from voltage and current.");
  for (const PackReading& r : readings) e.Sample(Pack(r), JsonNumber(r.chargedKwh * 3.6e6, 1));
  e.Family("bms_energy_discharged_joules_total", "counter", "Energy out of the pack, from voltage and current.");
  for (const PackReading& r : readings) e.Sample(Pack(r), JsonNumber(r.dischargedKwh * 3.6e6, 1));
  e.Family("bms_alert_active", "gauge", "1 while the alert rule fires for the pack.");
  for (const AlertMetric& a : alerts)
    e.Sample("pack=\"" + LabelValue(a.pack) + "\",alert=\"" + LabelValue(a.alert) + "\"", a.active ? "1" : "0");
  if (latencies.size() == readings.size()) {
    e.Family("bms_publish_latency_seconds", "summary", "From a cycle's last reply to its MQTT state message.");
    for (size_t i = 0; i < readings.size(); ++i) {
      e.Sample(Pack(readings[i]), "", "_sum", JsonNumber(latencies[i].sumSeconds, 6));
      e.Sample(Pack(readings[i]), "", "_count", std::to_string(latencies[i].count));
    }
    e.Family("bms_publish_latency_max_seconds", "gauge", "The longest publish latency since the start.");
    for (size_t i = 0; i < readings.size(); ++i) e.Sample(Pack(readings[i]), JsonNumber(latencies[i].maxSeconds, 6));
  }
  return e.Take();
}
