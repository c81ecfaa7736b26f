#include "pack/curve_data.h"

#include <algorithm>
#include <cstdio>

#include "link/bms_units.h"
#include "pack/data_log.h"
#include "pack/fixed_point.h"
#include "pack/reading_gaps.h"

namespace {

// One line's lowest and highest value within the current slice.
struct Slice {
  CurvePoint low{0, 0}, high{0, 0};
  bool any = false;

  void Take(int64_t timeMs, double value) {
    if (!any || value < low.value) low = {timeMs, value};
    if (!any || value > high.value) high = {timeMs, value};
    any = true;
  }
  void FlushInto(CurveLine& line) {
    if (!any) return;
    if (low.timeMs == high.timeMs) {
      line.push_back(low);
    } else {
      line.push_back(low.timeMs < high.timeMs ? low : high);
      line.push_back(low.timeMs < high.timeMs ? high : low);
    }
    any = false;
  }
};

double Volts(uint16_t mv) { return mv / 1000.0; }
double Celsius(uint16_t ntc) { return CelsiusTenths(ntc) / 10.0; }

}  // namespace

CellExtremes ExtremeCells(const PackSample& sample) {
  CellExtremes extremes;
  for (int i = 0; i < sample.cellCount; ++i) {
    if (extremes.highest < 0 || sample.cellMv[i] > sample.cellMv[extremes.highest]) extremes.highest = i;
    if (extremes.lowest < 0 || sample.cellMv[i] < sample.cellMv[extremes.lowest]) extremes.lowest = i;
  }
  return extremes;
}

int MostCells(const PackHistory& history) {
  int most = 0;
  for (size_t i = 0; i < history.Size(); ++i) most = std::max<int>(most, history[i].cellCount);
  return most;
}

int MostSensors(const PackHistory& history) {
  int most = 0;
  for (size_t i = 0; i < history.Size(); ++i) most = std::max<int>(most, history[i].ntcCount);
  return most;
}

CurveSet BuildCurves(const PackHistory& history, int64_t fromMs, int64_t toMs, int buckets) {
  const size_t first = history.IndexAt(fromMs);
  const size_t begin = first > 0 ? first - 1 : 0;
  const size_t end = std::min(history.Size(), history.IndexAt(toMs + 1) + 1);
  CurveSet set;
  int cells = 0, sensors = 0;
  for (size_t i = begin; i < end; ++i) {
    cells = std::max<int>(cells, history[i].cellCount);
    sensors = std::max<int>(sensors, history[i].ntcCount);
  }
  set.cells.resize(cells);
  set.temperatures.resize(sensors);
  // Every line in one flat list (cells, current, soc, sensors), so that one
  // pass over the samples feeds them all.
  const size_t currentLine = cells, socLine = cells + 1, firstSensor = cells + 2;
  std::vector<CurveLine*> lines;
  for (CurveLine& line : set.cells) lines.push_back(&line);
  lines.push_back(&set.current);
  lines.push_back(&set.soc);
  for (CurveLine& line : set.temperatures) lines.push_back(&line);

  const size_t count = end > begin ? end - begin : 0;
  const bool thin = buckets > 0 && count > 2 * static_cast<size_t>(buckets) && toMs > fromMs;
  for (CurveLine* line : lines) line->reserve(thin ? 2 * buckets + 4 : count);

  std::vector<Slice> slices(lines.size());
  int64_t slice = -1;
  const auto flush = [&] {
    for (size_t l = 0; l < lines.size(); ++l) slices[l].FlushInto(*lines[l]);
  };
  for (size_t i = begin; i < end; ++i) {
    const PackSample& s = history[i];
    if (thin) {
      // The samples either side of the range are slices of their own.
      const int64_t at = std::clamp<int64_t>(s.timeMs, fromMs - 1, toMs + 1);
      const int64_t index = at < fromMs ? -2 : at > toMs ? buckets : (at - fromMs) * buckets / (toMs - fromMs + 1);
      if (index != slice) flush();
      slice = index;
    }
    const auto take = [&](size_t line, double value) {
      if (thin) slices[line].Take(s.timeMs, value);
      else lines[line]->push_back({s.timeMs, value});
    };
    for (int c = 0; c < s.cellCount; ++c) take(c, Volts(s.cellMv[c]));
    take(currentLine, s.current / 100.0);
    take(socLine, s.rsoc);
    for (int t = 0; t < s.ntcCount; ++t) take(firstSensor + t, Celsius(s.ntcTemp[t]));
  }
  flush();

  std::vector<int64_t> times;
  times.reserve(count);
  for (size_t i = begin; i < end; ++i) times.push_back(history[i].timeMs);
  const int64_t usualStep = UsualStep(times);
  for (size_t i = 1; i < times.size(); ++i)
    if (IsGap(times[i - 1], times[i], usualStep)) set.gaps.push_back({times[i - 1], times[i]});
  return set;
}

std::vector<CurveLine> SplitAtGaps(const CurveLine& line, const std::vector<CurveGap>& gaps) {
  std::vector<CurveLine> parts(1);
  size_t gap = 0;
  for (const CurvePoint& p : line) {
    // A point at or past the far side of a gap whose near side the last
    // point reached starts a new stretch.
    bool breaks = false;
    while (gap < gaps.size() && gaps[gap].toMs <= p.timeMs) {
      if (!parts.back().empty() && parts.back().back().timeMs <= gaps[gap].fromMs) breaks = true;
      ++gap;
    }
    if (breaks) parts.emplace_back();
    parts.back().push_back(p);
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  return parts;
}

std::string CurvesCsv(const PackHistory& history, int64_t fromMs, int64_t toMs) {
  const size_t begin = history.IndexAt(fromMs), end = history.IndexAt(toMs + 1);
  int cells = 0, sensors = 0;
  for (size_t i = begin; i < end; ++i) {
    cells = std::max<int>(cells, history[i].cellCount);
    sensors = std::max<int>(sensors, history[i].ntcCount);
  }
  std::string names = "date,time", units = ",";
  for (int c = 0; c < cells; ++c) {
    names += ",cell" + std::to_string(c + 1);
    units += ",V";
  }
  names += ",voltage,current,soc";
  units += ",V,A,%";
  for (int t = 0; t < sensors; ++t) {
    names += ",temp" + std::to_string(t + 1);
    units += ",°C";
  }
  std::string csv = names + "\r\n" + units + "\r\n";
  char stamp[32];
  for (size_t i = begin; i < end; ++i) {
    const PackSample& s = history[i];
    const LocalDateTime t = LocalDateTimeOf(s.timeMs / 1000);
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d,%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    csv += stamp;
    for (int c = 0; c < cells; ++c) csv += "," + (c < s.cellCount ? FixedText(s.cellMv[c], 3) : "");
    csv += "," + FixedText(s.totalVoltage, 2) + "," + FixedText(s.current, 2) + "," + std::to_string(s.rsoc);
    for (int n = 0; n < sensors; ++n) csv += "," + (n < s.ntcCount ? FixedText(CelsiusTenths(s.ntcTemp[n]), 1) : "");
    csv += "\r\n";
  }
  return csv;
}
