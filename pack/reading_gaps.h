#pragma once
// Where readings are missing: a step between two readings longer than
// kGapSteps usual steps is a gap (the link was lost, the recording paused).
// The curves break their lines there and `bmsctl log summary` lists them.
#include <cstdint>
#include <vector>

constexpr int kGapSteps = 3;

// The usual step between readings at these times (in time order): the
// median of the steps that advance, at least 1.
int64_t UsualStep(const std::vector<int64_t>& times);
// True when the step from `before` to `after` is a gap for `usualStep`.
inline bool IsGap(int64_t before, int64_t after, int64_t usualStep) { return after - before > kGapSteps * usualStep; }
