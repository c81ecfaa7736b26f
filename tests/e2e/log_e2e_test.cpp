// bmsctl log on a fixed recording of two parts whose second part gains a
// fifth cell.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/sim_process.h"

namespace {
// BMS_TEST_DATA_DIR has to be defined by the build as a string literal, since both paths are put
// together from it before any test runs.
const std::string kLog = std::string(BMS_TEST_DATA_DIR) + "/log/pack.xls";
// The second part carries the first part's name with "1#-" in front. Only one of the two paths is
// passed to a run, and the tests expect the rows of both.
const std::string kPart = std::string(BMS_TEST_DATA_DIR) + "/log/1#-pack.xls";
}  // namespace

TEST(LogE2e, ShowCsvPrintsPlainNumbersWithAUnitRow) {
  const CommandResult r = RunBmsctl({"log", "show", kLog, "--csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole output is compared, so column order, decimals and the unit row are all fixed here.
  // Columns without a unit stay empty in the unit row, and cell5 stays empty, not zero, in the
  // four rows recorded before that cell appears. In the last row the average covers five cells:
  // 16.541 / 5 gives 3.308.
  EXPECT_EQ(r.out,
            "date,time,voltage,current,cell1,cell2,cell3,cell4,cell5,avg_cell,max_cell,min_cell,rsoc,remain_cap,"
            "nominal_cap,cycles,temp1,temp2,charge_fet,discharge_fet,protect_status,balance_status,full_charge_cap,"
            "full_charge_remain_cap\n"
            ",,V,A,V,V,V,V,V,V,V,V,%,mAh,mAh,,°C,°C,,,,,mAh,mAh\n"
            "2024-06-01,12:00:00,13.21,-1.50,3.301,3.310,3.305,3.290,,3.301,3.310,3.290,60,55000,100000,12,25.0,26.5,"
            "1,1,0,5,100000,54000\n"
            "2024-06-01,12:00:01,13.20,-1.55,3.300,3.311,3.304,3.280,,3.298,3.311,3.280,60,55000,100000,12,25.1,26.5,"
            "1,1,0,5,100000,54000\n"
            "2024-06-01,12:00:02,13.18,-1.60,3.299,3.312,3.303,3.270,,3.296,3.312,3.270,59,55000,100000,12,25.2,26.6,"
            "1,1,0,5,100000,54000\n"
            "2024-06-01,12:00:03,13.17,1.20,3.298,3.313,3.302,3.260,,3.293,3.313,3.260,59,55000,100000,12,25.3,26.6,"
            "1,1,0,5,100000,54000\n"
            "2024-06-01,12:00:04,16.54,0.00,3.300,3.314,3.301,3.320,3.306,3.308,3.320,3.300,59,55000,100000,12,25.4,"
            "26.7,1,1,0,5,100000,54000\n");
}

// The command gets only the second part, yet the "files:" line must list kLog first and the span
// must begin at 12:00:00.
TEST(LogE2e, SummaryGivesSpanRowsCellFiguresAndTheFurthestCell) {
  // Choosing the second part reads the recording from its start.
  const CommandResult r = RunBmsctl({"log", "summary", kPart});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each mean covers only the rows that hold the cell. Cell 4 has 16.420 / 5 = 3.284, while cell 5
  // appears in one row and says so. The furthest deviation is taken within one row: at 12:00:03
  // cell 4 reads 3.260 against an average of 3.293, which gives -0.033.
  EXPECT_EQ(r.out, "files:     " + kLog + ", " + kPart +
                       "\n"
                       "rows:      5\n"
                       "from:      2024-06-01 12:00:00\n"
                       "to:        2024-06-01 12:00:04\n"
                       "duration:  00:00:04\n"
                       "\n"
                       "cell  min (V)  max (V)  mean (V)\n"
                       "1     3.298    3.301    3.300\n"
                       "2     3.310    3.314    3.312\n"
                       "3     3.301    3.305    3.303\n"
                       "4     3.260    3.320    3.284\n"
                       "5     3.306    3.306    3.306  (1 of 5 rows)\n"
                       "\n"
                       "furthest from the mean: cell 4, -0.033 V at 2024-06-01 12:00:03\n");

  // Starting from the first part must lead to the same five rows and the same furthest cell.
  const CommandResult json = RunBmsctl({"--json", "log", "summary", kLog});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"rows\": 5, \"skipped_lines\": 0"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"furthest\": {\"cell\": 4, \"deviation\": -0.033"), std::string::npos) << json.out;
}

TEST(LogE2e, RefusesWhatIsNotALogAndBadUsage) {
  // The first two cases keep a file of another kind apart from a path that cannot be opened; the
  // others are mistakes in the arguments.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"log", "show", std::string(BMS_TEST_DATA_DIR) + "/../CMakeLists.txt"}, "is not a data log"},
      {{"log", "summary", "/nonexistent/log.xls"}, "cannot be opened"},
      {{"log", "show"}, "usage"},
      {{"log", "show", kLog, "--tsv"}, "unknown option --tsv"},
      {{"--json", "log", "show", kLog, "--csv"}, "exclude each other"},
  };
  for (const auto& c : cases) {
    const CommandResult r = RunBmsctl(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Standard output stays empty on a refusal, so a script that pipes the CSV never receives an
    // error text as data.
    EXPECT_EQ(r.out, "");
  }
}
