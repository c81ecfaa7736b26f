#pragma once
// The Prometheus text exposition (format 0.0.4) of every pack: one metric
// family per quantity, labelled by pack and by cell, sensor, FET or flag.
#include <string>
#include <vector>

#include "agent/pack_reading.h"

// From the last reply of a cycle to its state message handed to the MQTT client.
struct PublishLatency {
  uint64_t count = 0;
  double sumSeconds = 0;
  double maxSeconds = 0;
  void Add(double seconds) {
    ++count;
    sumSeconds += seconds;
    if (seconds > maxSeconds) maxSeconds = seconds;
  }
};

struct AlertMetric {
  std::string pack, alert;
  bool active = false;
};

// `nowMs` and the readings' lastGoodMs are on the same (agent) clock.
// `latencies`, when given, go by the readings' order.
std::string MetricsText(const std::vector<PackReading>& readings, const std::vector<AlertMetric>& alerts,
                        uint64_t nowMs, const std::vector<PublishLatency>& latencies = {});

// A label value with '\', '"' and line feeds escaped.
std::string LabelValue(const std::string& text);
