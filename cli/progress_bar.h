#pragma once
// bmsctl's progress bar on standard error: redrawn in place on a terminal;
// where the output goes to a log, either one line per new percentage or
// nothing at all.
#include <cstdint>
#include <cstdio>
#include <string>

class ProgressBar {
 public:
  enum class InLog : uint8_t { kNothing, kLinePerPercent };

  ProgressBar(FILE* sink, std::string title, InLog inLog);
  ~ProgressBar();  // ends a line left drawn in place
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Draws `percent` (0..100) followed by `detail`; `final` ends the line.
  void Draw(int percent, const std::string& detail = "", bool final = false);

 private:
  FILE* sink_;
  std::string title_;
  InLog inLog_;
  bool terminal_;
  bool inPlace_ = false;  // a line drawn in place is open
  int lastPercent_ = -1;
};
