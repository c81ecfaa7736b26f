#include "cli/progress_bar.h"

#include <algorithm>

#include "platform/console.h"

ProgressBar::ProgressBar(FILE* sink, std::string title, InLog inLog)
    : sink_(sink), title_(std::move(title)), inLog_(inLog), terminal_(IsTerminal(sink)) {}

ProgressBar::~ProgressBar() {
  if (inPlace_) std::fputc('\n', sink_);
}

void ProgressBar::Draw(int percent, const std::string& detail, bool final) {
  percent = std::clamp(percent, 0, 100);
  if (!terminal_ && (inLog_ == InLog::kNothing || (!final && percent == lastPercent_))) return;
  lastPercent_ = percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  const std::string bar = std::string(static_cast<size_t>(filled), '#') + std::string(kWidth - filled, '-');
  inPlace_ = terminal_ && !final;
  std::fprintf(sink_, "%s%s%s[%s] %3d%%%s%s%s", terminal_ ? "\r" : "", title_.c_str(), title_.empty() ? "" : " ",
               bar.c_str(), percent, detail.empty() ? "" : "  ", detail.c_str(), inPlace_ ? "" : "\n");
  std::fflush(sink_);
}
