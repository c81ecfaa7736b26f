#pragma once
// The Prometheus text exposition (format 0.0.4) of every pack: one metric
// family per quantity, labelled by pack and by cell, sensor, FET or flag.
#include <string>
#include <vector>

#include "agent/pack_reading.h"

struct AlertMetric {
  std::string pack, alert;
  bool active = false;
};

// `nowMs` and the readings' lastGoodMs are on the same (agent) clock.
std::string MetricsText(const std::vector<PackReading>& readings, const std::vector<AlertMetric>& alerts,
                        uint64_t nowMs);

// A label value with '\', '"' and line feeds escaped.
std::string LabelValue(const std::string& text);
