// bmsctl calib and bmsctl resist against a bms-sim process on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sim_process.h"

namespace {

// Puts the settings file and port ahead of the test's own arguments, so options such as --lang and
// the subcommand follow them. Each call is a separate bmsctl run, while the simulator and its log
// carry on between calls.
CommandResult Bmsctl(const SimProcess& sim, std::vector<std::string> args) {
  std::vector<std::string> all = {"--config", sim.dir() + "/Comfig.ini", "--port", sim.Port()};
  all.insert(all.end(), args.begin(), args.end());
  return RunBmsctl(all);
}

// The request log lines without their time stamps ("write 0xB1 0D16 ok").
std::vector<std::string> Requests(const SimProcess& sim) {
  std::vector<std::string> lines;
  // Cuts up to and including the first space. A line without a space stays whole, because npos + 1
  // wraps to 0.
  for (const std::string& line : sim.LogLines()) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// Compares whole lines, so register, data bytes and outcome must all match. It searches the log
// since the simulator started, so a check that something was not written has to come before any
// later run that does write it.
bool Logged(const SimProcess& sim, const std::string& request) {
  for (const std::string& line : Requests(sim))
    if (line == request) return true;
  return false;
}

}  // namespace

TEST(CalibE2e, CellsCalibrationTakesEffect) {
  SimProcess sim({"--cells", "8", "--sensors", "2"});
  ASSERT_TRUE(sim.ok()) << sim.error();

  // 3350 is 0x0D16, written to 0xB1 for cell 2. The sensor value is sent in tenths of a kelvin: 30
  // * 10 + 2731 = 3031, or 0x0BD7.
  CommandResult r = Bmsctl(sim, {"calib", "cells", "--cell", "2=3350", "--ntc", "1=30"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Calibration successful!\n");
  // The counts first, then the run in factory mode.
  EXPECT_EQ(Requests(sim),
            (std::vector<std::string>{"read 0x03 - ok", "write 0x00 3A1D ok", "read 0x2E - ok", "write 0xB1 0D16 ok",
                                      "write 0xD0 0BD7 ok", "write 0x01 2828 ok"}));

  // The BMS now reports the calibrated cell at the value written.
  r = Bmsctl(sim, {"reg", "block", "0x04"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Fixes the layout that the offset below relies on: the prefix is 15 characters, a space
  // follows, and each byte then takes three, so byte 2 starts at 16 + 2 * 3 = 22.
  ASSERT_EQ(r.out.rfind("0x04: 16 bytes:", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(22, 5), "0D 16") << r.out;  // data bytes 2 and 3: cell 2
}

TEST(CalibE2e, UnansweredProbeSaysSoAndLeavesFactoryMode) {
  // Reads of 0x2E get no answer. In a successful run that read comes after factory mode is entered
  // and before the first calibration value, so the failure strikes with factory mode open.
  SimProcess sim({"--silent-reg", "0x2E:r"});
  ASSERT_TRUE(sim.ok()) << sim.error();

  CommandResult r = Bmsctl(sim, {"--lang", "zh-CN", "calib", "cells", "--cell", "1=3300"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The fixed text, then the cause the line saw.
  EXPECT_EQ(r.err.rfind("bmsctl: 与BMS通讯失败，请重试!\n  原因：BMS没有应答\n  处理：", 0), 0u) << r.err;
  // Factory mode must be closed even after the failure, here with 0000 where a successful run
  // writes 2828.
  EXPECT_TRUE(Logged(sim, "write 0x01 0000 ok"));
  // 0x0CE4 is the requested 3300 for cell 1; it must not go out once the probe has failed.
  EXPECT_FALSE(Logged(sim, "write 0xB0 0CE4 ok"));
}

TEST(CalibE2e, CellOrSensorThePackLacksIsRefusedAfterReadingTheCounts) {
  SimProcess sim({"--cells", "8", "--sensors", "2"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  // clang-format off
  const struct {
    // The first case pairs a valid cell 1 with a missing cell 9: one bad item refuses the whole
    // request, so cell 1 is not calibrated either.
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"calib", "cells", "--cell", "1=3300", "--cell", "9=3300"},
       "bmsctl: the pack has 8 cells, so there is no cell 9; nothing was calibrated\n"},
      {{"--lang", "zh-CN", "calib", "cells", "--ntc", "3=25"},
       "bmsctl: 电池包只有2个温度传感器，没有第3个；未做校准\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Both runs share one simulator, which is why the log checked after the loop holds two reads.
    CommandResult r = Bmsctl(sim, c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Only the counts were read, once per run.
  EXPECT_EQ(Requests(sim), (std::vector<std::string>{"read 0x03 - ok", "read 0x03 - ok"}));
}

TEST(CalibE2e, ChargeCalibrationRefusedWhileDischarging) {
  // A negative current means the pack is discharging.
  SimProcess sim({"--current", "-2000"});
  ASSERT_TRUE(sim.ok()) << sim.error();

  CommandResult r = Bmsctl(sim, {"calib", "charge", "1000"});
  // This refusal exits with 1, while the refusals that --force can override exit with 2.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "bmsctl: The charging current cannot be calibrated in the discharge!\n");
  // Only the live current was read; factory mode was never entered.
  EXPECT_EQ(Requests(sim), (std::vector<std::string>{"read 0x03 - ok"}));
}

// The BMS measures 20 mA more than flows (its uncalibrated offset).
TEST(CalibE2e, IdleCalibrationRefusedWhileCurrentFlowsUnlessForced) {
  // With the 20 mA offset the BMS reports 2100 + 20 = 2120 mA, hence the 2.12 A in the messages.
  SimProcess sim({"--current", "2100"});
  ASSERT_TRUE(sim.ok()) << sim.error();

  CommandResult r = Bmsctl(sim, {"calib", "idle"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "bmsctl: The BMS reads 2.12 A; idle calibration expects no current: the current flowing now would "
            "become the zero point; nothing was calibrated (--force calibrates anyway)\n");
  r = Bmsctl(sim, {"--lang", "zh-CN", "calib", "idle"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "bmsctl: BMS读到2.12 A的电流；静态电流校准要求没有电流：此时流过的电流会被当作零点；未做校准（--force "
            "仍然校准）\n");
  // Only the live current was read; factory mode was never entered.
  EXPECT_EQ(Requests(sim), (std::vector<std::string>{"read 0x03 - ok", "read 0x03 - ok"}));

  // With --force the same finding becomes a warning on standard error and the run goes ahead,
  // writing zero to 0xAD.
  r = Bmsctl(sim, {"calib", "idle", "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("bmsctl: warning: The BMS reads 2.12 A; idle calibration expects no current", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "Calibration successful!\n");
  EXPECT_TRUE(Logged(sim, "write 0xAD 0000 ok"));
}

TEST(CalibE2e, CurrentCalibrationsGoAheadWhenTheCurrentSuits) {
  SimProcess sim({"--current", "0"});
  ASSERT_TRUE(sim.ok()) << sim.error();

  CommandResult r = Bmsctl(sim, {"calib", "idle"});  // 20 mA: no current to speak of
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The 20 mA offset must pass without even a warning, so the idle check has to tolerate a small
  // reading rather than demand exactly zero.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Logged(sim, "write 0xAD 0000 ok"));

  // Charge calibration with nothing flowing, then forced.
  r = Bmsctl(sim, {"--lang", "zh-TW", "calib", "charge", "1000"});
  EXPECT_EQ(r.exitCode, 2);
  // The message is checked in two pieces around the measured current, whose value is left open.
  EXPECT_EQ(r.err.rfind("bmsctl: BMS讀到", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.find("充電電流校準要求此時有1.0 A的充電電流流過；未做校準") != std::string::npos) << r.err;
  // 1000 mA is sent in units of 10 mA: 1000 / 10 = 100 = 0x0064. This has to be checked before the
  // forced run below, which logs that very line.
  EXPECT_FALSE(Logged(sim, "write 0xAE 0064 ok"));
  r = Bmsctl(sim, {"calib", "charge", "1000", "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Logged(sim, "write 0xAE 0064 ok"));
}

TEST(CalibE2e, NoLiveCurrentMeansNoCheckAndNoRunWithoutForce) {
  // Silences the register that holds the live current, so the tool has nothing to judge the idle
  // condition by.
  SimProcess sim({"--silent-reg", "0x03:r"});
  ASSERT_TRUE(sim.ok()) << sim.error();

  CommandResult r = Bmsctl(sim, {"calib", "idle"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("bmsctl: No live current has been read from the BMS, so it cannot be checked that no current "
                       "flows; nothing was calibrated (--force calibrates anyway)\n"),
            std::string::npos)
      << r.err;
  // An unknown current counts as a refusal, so factory mode must not be entered.
  EXPECT_FALSE(Logged(sim, "write 0x00 3A1D ok"));
  // --force also covers a missing reading, not just an unsuitable one.
  r = Bmsctl(sim, {"calib", "idle", "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Logged(sim, "write 0xAD 0000 ok"));
}

TEST(CalibE2e, DischargeCalibrationWithTheLiveCurrentRead) {
  SimProcess sim({"--current", "-2000"});
  ASSERT_TRUE(sim.ok()) << sim.error();

  // The argument is a positive 2000 although the simulated current is -2000; it goes out as 2000 /
  // 10 = 200 = 0x00C8.
  CommandResult r = Bmsctl(sim, {"--json", "calib", "discharge", "2000"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"success\": true, \"result\": 0, \"writes\": 1, \"message\": \"Calibration successful!\"}\n");
  EXPECT_TRUE(Logged(sim, "write 0xAF 00C8 ok"));
}

TEST(CalibE2e, UsageErrorsTouchNoLine) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Covers missing, out-of-range, malformed and misplaced arguments, and a resistance list that
  // mixes a pair with a plain value. All can be judged without knowing the pack: cell 33 is
  // refused here at once, whereas cell 9 of an 8-cell pack needs the counts first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"calib", "cells"}, std::vector<std::string>{"calib", "cells", "--cell", "33=3300"},
        std::vector<std::string>{"calib", "cells", "--ntc", "1=warm"},
        std::vector<std::string>{"calib", "charge", "99"},
        std::vector<std::string>{"calib", "idle", "--cell", "1=3300"},
        std::vector<std::string>{"calib", "cells", "--cell", "1=3300", "--force"},
        std::vector<std::string>{"resist", "write", "1,,3"}, std::vector<std::string>{"resist", "write", "31=5"},
        std::vector<std::string>{"resist", "write", "4=-200", "150"}}) {
    CommandResult r = Bmsctl(sim, args);
    EXPECT_EQ(r.exitCode, 2) << args[1] << " " << args.back() << ": " << r.err;
  }
  // Checked once after all the runs: a single request from any of them would leave a line here.
  EXPECT_TRUE(sim.LogLines().empty());
}

TEST(ResistE2e, WriteThenReadBack) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();

  CommandResult r = Bmsctl(sim, {"--lang", "zh-CN", "resist", "write", "-200,152,0,7"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "写入内阻成功\n");
  ASSERT_EQ(Requests(sim).size(), 1u);
  // Values are 16-bit two's complement: -200 is FF38, 152 is 0098. Four values fill 16 digits and
  // the other 26 of 30 cells add 26 * 4 = 104 zeros. A plain list therefore overwrites cells it
  // does not mention with 0, without reading first.
  EXPECT_EQ(Requests(sim)[0], "write 0xF6 FF38009800000007" + std::string(104, '0') + " ok");

  r = Bmsctl(sim, {"--lang", "zh-CN", "--json", "resist", "read"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"message\": \"读取内阻成功\", \"unit\": \"0.1 mOhm\", \"received\": 30, \"cells\": [-200, 152, 0, 7"
            ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}\n");

  // One language per run: English throughout.
  r = Bmsctl(sim, {"--lang", "en", "resist", "read"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Internal resistances read\nInternal resistance (0.1 mOhm):\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Cell1     -200\n"), std::string::npos) << r.out;
}

TEST(ResistE2e, PairsChangeOnlyTheirCells) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Gives cells 1 to 4 known values, so the pairs below have something to preserve. It also
  // accounts for the first logged request.
  ASSERT_EQ(Bmsctl(sim, {"resist", "write", "-200,152,0,7"}).exitCode, 0);

  // Pairs may be spread over several arguments or joined by commas, and in any cell order.
  CommandResult r = Bmsctl(sim, {"--lang", "zh-TW", "resist", "write", "4=-1", "30=9,2=150"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "寫入內阻成功\n");
  const std::vector<std::string> requests = Requests(sim);
  ASSERT_EQ(requests.size(), 3u);
  // Cells are written as one block, so the old block must be read first to keep the cells that no
  // pair names.
  EXPECT_EQ(requests[1], "read 0xF6 - ok");
  // Cell 1 keeps FF38, cell 2 becomes 150 = 0096, cell 3 stays 0 and cell 4 becomes -1 = FFFF.
  // Cells 5 to 29 give 25 * 4 = 100 zeros before cell 30's 0009.
  EXPECT_EQ(requests[2],
            "write 0xF6 FF380096"
            "0000"
            "FFFF" +
                std::string(100, '0') + "0009 ok");
}
