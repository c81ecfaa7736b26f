#include "pack/reading_gaps.h"

#include <algorithm>

int64_t UsualStep(const std::vector<int64_t>& times) {
  std::vector<int64_t> steps;
  for (size_t i = 1; i < times.size(); ++i)
    if (times[i] > times[i - 1]) steps.push_back(times[i] - times[i - 1]);
  if (steps.empty()) return 1;
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  return std::max<int64_t>(1, *middle);
}
