#include "agent/energy_counter.h"

#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

void EnergyIntegrator::Add(double watts, uint64_t nowMs) {
  if (!std::isfinite(watts)) return Break();
  if (havePrevious_ && nowMs > previousMs_ && nowMs - previousMs_ <= maxGapMs_) {
    const double hours = (nowMs - previousMs_) / 3600000.0;
    const double p0 = previousWatts_, p1 = watts;
    double charged = 0, discharged = 0;  // Wh
    if ((p0 >= 0) == (p1 >= 0)) {
      const double wh = (p0 + p1) / 2 * hours;
      (wh >= 0 ? charged : discharged) += std::fabs(wh);
    } else {
      // The power crosses zero within the stretch: split it there.
      const double f = p0 / (p0 - p1);
      const double first = p0 * f * hours / 2, second = p1 * (1 - f) * hours / 2;
      (first >= 0 ? charged : discharged) += std::fabs(first);
      (second >= 0 ? charged : discharged) += std::fabs(second);
    }
    chargedKwh += charged / 1000;
    dischargedKwh += discharged / 1000;
  }
  havePrevious_ = true;
  previousWatts_ = watts;
  previousMs_ = nowMs;
}

std::string EnergyFileText(const EnergyFile& totals) {
  std::string out = "# Energy counters of bms-agent, rewritten whole about once a minute.\n";
  char line[160];
  for (const auto& [pack, t] : totals) {
    std::snprintf(line, sizeof line, "\n[%s]\ncharged_kwh = %.9f\ndischarged_kwh = %.9f\n", pack.c_str(), t.chargedKwh,
                  t.dischargedKwh);
    out += line;
  }
  return out;
}

bool ParseEnergyFile(std::string_view text, EnergyFile& totals, std::string& error) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    error = "line " + std::to_string(e.source().begin.line) + ": not TOML (" + std::string(e.description()) + ")";
    return false;
  }
  EnergyFile read;
  for (auto&& [key, node] : root) {
    const toml::table* table = node.as_table();
    if (!table) {
      error = std::string(key.str()) + ": must be a table";
      return false;
    }
    EnergyTotals t;
    for (auto&& [field, value] : *table) {
      double number = NAN;
      if (auto f = value.as_floating_point()) number = f->get();
      if (auto i = value.as_integer()) number = static_cast<double>(i->get());
      double* slot = field.str() == "charged_kwh"      ? &t.chargedKwh
                     : field.str() == "discharged_kwh" ? &t.dischargedKwh
                                                       : nullptr;
      if (!slot || !(number >= 0 && number < 1e12)) {
        error = std::string(key.str()) + "." + std::string(field.str()) + ": not a counter";
        return false;
      }
      *slot = number;
    }
    read[std::string(key.str())] = t;
  }
  totals = std::move(read);
  return true;
}

bool LoadEnergyFile(const std::string& path, EnergyFile& totals, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().size() > 1 << 20) {
    error = path + " is too large for a counters file";
    return false;
  }
  if (!ParseEnergyFile(text.str(), totals, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool SaveEnergyFile(const std::string& path, const EnergyFile& totals, std::string& error) {
  const std::string temp = path + ".tmp";
  const std::string text = EnergyFileText(totals);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
