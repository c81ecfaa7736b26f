// The short figures of a data log: cell figures, the furthest cell and the
// gaps where readings are missing.
#include <gtest/gtest.h>

#include "pack/log_summary.h"

namespace {

std::vector<LogRow> RowsAt(const std::vector<int64_t>& seconds, int cells = 2) {
  const int64_t start = EpochSecondsOf({2024, 6, 1, 12, 0, 0});
  std::vector<LogRow> rows;
  for (int64_t s : seconds) {
    LogRow row;
    row.time = LocalDateTimeOf(start + s);
    row.status.cellCount = static_cast<uint8_t>(cells);
    for (int c = 0; c < cells; ++c) row.status.cellVoltage[c] = 3300 + c * 10;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(LogSummary, GapsAreStepsLongerThanThreeUsualSteps) {
  const struct {
    const char* what;
    std::vector<int64_t> seconds;
    int64_t usualStep;
    std::vector<int64_t> gapSeconds;
  } cases[] = {
      {"steady 1 s polls", {0, 1, 2, 3, 4}, 1, {}},
      {"three steps is no gap yet", {0, 1, 2, 5, 6}, 1, {}},
      {"a lost link and a long pause", {0, 1, 2, 3, 10, 11, 12, 226}, 1, {7, 214}},
      {"slow polls set their own step", {0, 5, 10, 15, 16, 20, 40}, 5, {20}},
      {"rows of the same second", {0, 0, 1, 1, 2, 9}, 1, {7}},
      {"one row", {0}, 0, {}},
  };
  for (const auto& c : cases) {
    const LogSummary summary = SummariseLog(RowsAt(c.seconds), 2);
    EXPECT_EQ(summary.usualStepSeconds, c.usualStep) << c.what;
    std::vector<int64_t> gaps;
    for (const LogGap& gap : summary.gaps) gaps.push_back(gap.seconds);
    EXPECT_EQ(gaps, c.gapSeconds) << c.what;
  }
  const LogSummary summary = SummariseLog(RowsAt({0, 1, 2, 3, 10}), 2);
  ASSERT_EQ(summary.gaps.size(), 1u);
  EXPECT_EQ(summary.gaps[0].from.second, 3);
  EXPECT_EQ(summary.gaps[0].to.second, 10);
  EXPECT_EQ(summary.durationSeconds, 10);
}

TEST(LogSummary, CellFiguresIgnoreCellsBeyondTheCount) {
  std::vector<LogRow> rows = RowsAt({0, 1}, 2);
  rows[1].status.cellVoltage[1] = 3400;
  rows[1].status.cellVoltage[2] = 9999;  // beyond the row's count: not a cell
  const LogSummary summary = SummariseLog(rows, 2);
  ASSERT_EQ(summary.cells.size(), 2u);
  EXPECT_EQ(summary.cells[1].lowestMv, 3310);
  EXPECT_EQ(summary.cells[1].highestMv, 3400);
  EXPECT_DOUBLE_EQ(summary.cells[1].MeanMv(), 3355.0);
  // 50 mV either side of the row's mean (3350): the first of the two.
  EXPECT_EQ(summary.furthestCell, 0);
  EXPECT_DOUBLE_EQ(summary.furthestDeviationMv, -50.0);
}
