// bmsctl params against a bms-sim process on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/afe_type.h"
#include "link/hex_text.h"
#include "params/param_file.h"
#include "params/param_page.h"
#include "tests/support/sim_process.h"

namespace {

// Runs bmsctl with the simulator's own configuration file and, unless a port is given, its
// terminal. The global options go first because `args` may itself begin with more of them, such as
// --json or --lang, before the command.
CommandResult Bmsctl(const SimProcess& sim, std::vector<std::string> args, const std::string& port = "") {
  std::vector<std::string> all = {"--config", sim.dir() + "/Comfig.ini", "--port", port.empty() ? sim.Port() : port};
  all.insert(all.end(), args.begin(), args.end());
  return RunBmsctl(all);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// True when the request log holds a request of this kind ("write 0x01").
bool Logged(const SimProcess& sim, const std::string& request) {
  // The spaces on both sides make the request match whole fields. "write 0x01" is found whatever
  // data follows, but "write 0x01 28" would not match a line that holds "write 0x01 2828".
  for (const std::string& line : sim.LogLines())
    if (Contains(line, " " + request + " ")) return true;
  return false;
}

// A set as the parameter page makes it, with a device name.
ParamSet GoodSet() {
  // The fixed date makes the set the same on every run. The name is needed because a write of a
  // set without one is refused, as a test below shows.
  ParamSet set = InitialParamSet(0, {2024, 5, 6});
  set.DeviceName = "PACK";
  return set;
}

// The data of every write request in the log, "0x24 1068" and the like.
std::vector<std::string> WrittenRegisters(const SimProcess& sim) {
  std::vector<std::string> writes;
  for (const std::string& line : sim.LogLines()) {
    // Requests that are not writes are skipped, so the result holds the writes alone, in log
    // order.
    const size_t at = line.find(" write 0x");
    if (at == std::string::npos) continue;
    // The last space of the line stands before the outcome word. Cutting there, and dropping the
    // seven characters of " write " in front, leaves the register and its data, "0x24 1068" for
    // example.
    const size_t end = line.rfind(' ');
    writes.push_back(line.substr(at + 7, end - at - 7));
  }
  return writes;
}

// Builds the same text that WrittenRegisters cuts from the log, so the two lists can be compared
// directly. A register has at most two hex digits, so the head needs five characters and the
// terminator.
std::string Expected(uint8_t reg, std::span<const uint8_t> data) {
  char head[8];
  std::snprintf(head, sizeof head, "0x%02X ", reg);
  return head + HexDigits(data);
}

// The writes a successful parameter write of `set` sends, in order.
std::vector<std::string> WritesOf(const ParamSet& set) {
  // A write opens with register 0x00 and closes with 0x01. Between them come the 57 registers 0x10
  // to 0x48 and the three text registers, which makes 60, the count that the message of a failed
  // write reports.
  std::vector<std::string> writes = {Expected(0x00, std::vector<uint8_t>{0x3A, 0x1D})};
  for (int reg = 0x10; reg <= 0x48; ++reg) {
    const uint16_t word = RegisterWord(set, static_cast<uint8_t>(reg));
    // The high byte goes first: 4200 is 0x1068 and is sent as 10 68.
    writes.push_back(Expected(static_cast<uint8_t>(reg),
                              std::vector<uint8_t>{static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)}));
  }
  writes.push_back(Expected(0xA0, TextPayload(set.ManufacturerName)));
  writes.push_back(Expected(0xA1, TextPayload(set.DeviceName)));
  writes.push_back(Expected(0xA2, TextPayload(set.BarCode)));
  // The closing data depends on the factory flag: 2829 when it is set, 2828 when it is not.
  writes.push_back(Expected(0x01, std::vector<uint8_t>{0x28, set.FactoryFlag ? uint8_t{0x29} : uint8_t{0x28}}));
  return writes;
}

void Save(const std::string& path, const std::string& content) {
  // Binary mode keeps the \r\n line ends of the content as they are. A failed assertion here
  // leaves only this function; the calling test goes on.
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

}  // namespace

// Each command is a separate run of bmsctl, so the simulator has to keep its parameters from one
// run to the next. The file saved by the read goes back unchanged, and the final diff shows that
// neither the file format nor the write altered a value.
TEST(ParamsE2e, ReadWriteThenDiffShowsNoDifference) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string saved = sim.dir() + "/saved.fig";

  CommandResult read = Bmsctl(sim, {"params", "read", "-o", saved});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Contains(read.out, "Basic protected parameter configuration\n")) << read.out;
  EXPECT_TRUE(Contains(read.out, "Protection Count\n")) << read.out;
  EXPECT_TRUE(Logged(sim, "write 0x01 0000")) << "a read leaves factory mode with 0x0000";

  CommandResult write = Bmsctl(sim, {"params", "write", saved});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  EXPECT_EQ(write.out, "Parameters written\n");
  // Without --factory a completed write ends with 2828, unlike the 0000 that ends a read.
  EXPECT_TRUE(Logged(sim, "write 0x01 2828"));

  CommandResult diff = Bmsctl(sim, {"params", "diff", saved, "bms"});
  EXPECT_EQ(diff.exitCode, 0) << diff.err;
  EXPECT_EQ(diff.out, "No differences\n");
}

TEST(ParamsE2e, AChangedFileIsWrittenAndReadBack) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string original = sim.dir() + "/original.fig", changed = sim.dir() + "/changed.fig";
  ASSERT_EQ(Bmsctl(sim, {"params", "read", "-o", original}).exitCode, 0);
  ParamSet set;
  // The changed set starts from what the simulator returned and not from GoodSet, so the three
  // fields set below are the only intended differences from the original.
  ASSERT_EQ(ReadParamFile(original, set), ParamFileStatus::kOk);
  set.CellOverVoltage = 4200;
  set.DeviceName = "PACK-0042";
  set.VoltageCap90 = 4060;
  ASSERT_EQ(WriteParamFile(changed, set), ParamFileStatus::kOk);

  CommandResult write = Bmsctl(sim, {"params", "write", changed, "--factory"});
  ASSERT_EQ(write.exitCode, 0) << write.err;
  // --factory changes the last byte of the closing write from 28 to 29.
  EXPECT_TRUE(Logged(sim, "write 0x01 2829"));

  // "bms" can stand on either side of a diff. The order decides the direction of the arrow, so
  // with the original file on the left the change reads 4250 -> 4200.
  EXPECT_EQ(Bmsctl(sim, {"params", "diff", "bms", changed}).out, "No differences\n");
  CommandResult diff = Bmsctl(sim, {"params", "diff", original, "bms"});
  EXPECT_EQ(diff.exitCode, 1) << diff.err;  // like diff(1): the sets differ
  EXPECT_TRUE(Contains(diff.out, "  CellOvp                     4250 mV -> 4200 mV\n")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "\"PACK-0042\"")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "Voltage at 90%")) << diff.out;

  // A fresh read shows that the values come from the BMS and not from the file just written. The
  // JSON uses the field names of ParamSet, where the text diff uses display labels such as
  // CellOvp.
  CommandResult json = Bmsctl(sim, {"--json", "params", "read"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"CellOverVoltage\": 4200,")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"DeviceName\": \"PACK-0042\",")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"ProtectionCounts\": [")) << json.out;
}

TEST(ParamsE2e, FailuresSayWhatFailedAndExitWithTheirCodes) {
  struct Case {
    std::vector<std::string> simOptions;
    std::vector<std::string> args;  // "FILE" stands for a good parameter file
    int exitCode;
    std::string message;
  };
  // In this table exit code 1 goes with a failure in talking to the BMS and 2 with a bad file or
  // bad arguments. The simulator that reports family 3 meets a command that takes family 0 by
  // default, so the message has to name both and the option that fits.
  const Case cases[] = {
      {{"--afe-code", "3"},
       {"--lang", "zh-CN", "params", "read"},
       1,
       "芯片选择不对！请重试 (--afe 0, AFE_TI_BQ76XX)\n  BMS报告的芯片类型是 3 (AFE_SH309)，请用 --afe 3"},
      {{"--afe-code", "3"},
       {"params", "write", "FILE"},
       1,
       "Wrong AFE chip family chosen! Please try again (--afe 0, AFE_TI_BQ76XX)\n"
       "  the BMS reports AFE family 3 (AFE_SH309); use --afe 3"},
      {{"--refuse-reg", "0xAA"}, {"params", "read"}, 1, "Error reading parameter! Please Try Again"},
      {{"--refuse-reg", "0xAA"}, {"--lang", "zh-TW", "params", "read"}, 1, "讀取參數錯誤！請重試"},
      {{"--refuse-reg", "0x20:w"}, {"params", "write", "FILE"}, 1, "Error writing parameters!"},
      {{}, {"params", "show", "missing.fig"}, 2, "Opening file error"},
      {{}, {"params", "write", "FILE", "--bogus"}, 2, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    // Every case gets its own simulator, because the options are given at its start and the log
    // has to begin empty for the last check.
    SimProcess sim(c.simOptions);
    ASSERT_TRUE(sim.ok()) << sim.error();
    const std::string file = sim.dir() + "/good.fig";
    ASSERT_EQ(WriteParamFile(file, GoodSet()), ParamFileStatus::kOk);
    std::vector<std::string> args = c.args;
    // The path is known only once the simulator has its directory, so the table holds a
    // placeholder that is replaced here.
    for (std::string& a : args)
      if (a == "FILE") a = file;
    CommandResult r = Bmsctl(sim, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
    // A write that failed or never started sends no exit code.
    EXPECT_FALSE(Logged(sim, "write 0x01 2828")) << c.message;
  }
}

// Two kinds of refusal are covered, a set without a device name and a file whose type mark is
// wrong. The log is checked once at the end and so covers both runs.
TEST(ParamsE2e, FileProblemsAreRefusedBeforeTheBmsIsTouched) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string noName = sim.dir() + "/noname.fig", wrong = sim.dir() + "/wrong.fig";
  ParamSet unnamed = GoodSet();
  unnamed.DeviceName.clear();
  ASSERT_EQ(WriteParamFile(noName, unnamed), ParamFileStatus::kOk);
  ASSERT_EQ(WriteParamFile(wrong, ParamSet{}), ParamFileStatus::kOk);
  {
    std::string content = FormatParamFile(ParamSet{});
    // Four characters replace four, so the rest of the file keeps its place and the mark is the
    // only thing wrong. The text has to occur in the file: replace throws when find returns npos.
    content.replace(content.find("3838"), 4, "3839");
    // Opening with "wb" empties the file written above, so only the altered content remains.
    FILE* f = std::fopen(wrong.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  CommandResult r = Bmsctl(sim, {"params", "write", noName});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.err, "The Deceive name of the device cannot be empty.")) << r.err;
  r = Bmsctl(sim, {"--lang", "zh-CN", "params", "write", wrong});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.err, "文件类型不对，请重试!")) << r.err;
  EXPECT_TRUE(sim.LogLines().empty());
}

// An unusable port is a failure of the connection, so both runs exit with 1 although the file is
// good. Neither run passes --lang, and the expected text of the read is Chinese while that of the
// write is English.
TEST(ParamsE2e, PortThatCannotBeOpened) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string file = sim.dir() + "/good.fig";
  ASSERT_EQ(WriteParamFile(file, GoodSet()), ParamFileStatus::kOk);
  const std::string nowhere = sim.dir() + "/no-such-port";
  CommandResult r = Bmsctl(sim, {"params", "read"}, nowhere);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "打开串口失败，请重试！")) << r.err;
  r = Bmsctl(sim, {"params", "write", file}, nowhere);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "open port fail")) << r.err;
}

TEST(ParamsE2e, BadFilesAreRefusedWithTheirReasonAndNothingIsSent) {
  const std::string good = FormatParamFile(GoodSet());
  // Gives a copy of the good file with one line exchanged. The text from the start of `line` up to
  // the \r is replaced, so the line end stays, and `by` has to supply the key as well as the
  // value.
  auto replaced = [&good](const std::string& line, const std::string& by) {
    std::string content = good;
    const size_t at = content.find(line);
    content.replace(at, content.find('\r', at) - at, by);
    return content;
  };
  struct Case {
    const char* what;
    std::string content;
    std::string message;
  };
  // Each case spoils one place in a good file, and the message must give the line and the key.
  // 99999 and -5 both fall outside 0 to 65535. The missing line case cuts off everything from
  // BalanceCurrent on, and the first absent line, 69, is the one reported.
  const Case cases[] = {
      {"value too large", replaced("  CellOverVoltage", "  CellOverVoltage        99999"),
       "line 22 (CellOverVoltage): CellOvp: 99999 mV does not fit; allowed 0 to 65535 mV"},
      {"negative in an unsigned field", replaced("  CellUnderVoltage", "  CellUnderVoltage        -5"),
       "line 24 (CellUnderVoltage): CellUvp: -5 mV does not fit; allowed 0 to 65535 mV"},
      {"missing line", good.substr(0, good.find("  BalanceCurrent")), "line 69 is missing; expected BalanceCurrent"},
      {"swapped keys", replaced("  DesignCapacity", "  CycleCapacity        1000"),
       "line 2: key CycleCapacity where the layout expects DesignCapacity"},
      {"text in a number", replaced("  CellOVRelease", "  CellOVRelease        41OO"),
       "line 23 (CellOVRelease): \"41OO\" is not a whole number"},
  };
  // One simulator serves all the cases, so its log gathers whatever any of them sends.
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (const Case& c : cases) {
    const std::string file = sim.dir() + "/bad.fig";
    Save(file, c.content);
    CommandResult r = Bmsctl(sim, {"params", "write", file});
    EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << c.what << "\n" << r.err;
  }
  // This check has to stand before the forced write below, which does reach the BMS.
  EXPECT_TRUE(sim.LogLines().empty()) << "a refused file sends nothing";

  // --force takes a misplaced file by position, as the page would, but a
  // value that does not fit stays refused.
  Save(sim.dir() + "/swapped.fig", cases[3].content);
  CommandResult forced = Bmsctl(sim, {"params", "write", sim.dir() + "/swapped.fig", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(Contains(forced.err, "warning:")) << forced.err;
  // The index picks the case by its place in the table, here the value too large for its field.
  // Reordering the cases would change what these last steps test.
  Save(sim.dir() + "/big.fig", cases[0].content);
  EXPECT_EQ(Bmsctl(sim, {"params", "write", sim.dir() + "/big.fig", "--force"}).exitCode, 2);
  // Showing a misplaced file without --force is refused as well, and no partly read set is
  // printed.
  CommandResult show = Bmsctl(sim, {"params", "show", sim.dir() + "/swapped.fig"});
  EXPECT_EQ(show.exitCode, 2);
  EXPECT_EQ(show.out, "");
}

TEST(ParamsE2e, WriteSendsWhatImportAndCollectMake) {
  ParamSet file = GoodSet();
  // The value counts tenths of a kelvin: 3386 - 2731 = 655, which is 65.5 °C.
  file.ChgOverTemp = 3386;      // 65.5 °C: the page shows and writes 65
  file.BatteryConfig = 0xF802;  // bits without a check box
  file.HardTime = 0x0F;         // bits AfeType 0 does not have
  file.PackNum = 2;             // no list position: kept as it was
  file.ManufacturerName = std::string(40, 'M');
  ParamSet expected;
  // The expected set comes from CollectAsImported, so this test shows that the command sends what
  // that function makes. It does not show that the function's own rounding is right.
  ASSERT_EQ(CollectAsImported(file, 0, true, expected), std::nullopt);
  // Guards the test itself. If the collected set did not differ from the file in this register, a
  // command that sent the file's values untouched could pass unnoticed here.
  ASSERT_NE(RegisterWord(expected, 0x18), RegisterWord(file, 0x18));

  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string path = sim.dir() + "/tricky.fig";
  ASSERT_EQ(WriteParamFile(path, file), ParamFileStatus::kOk);
  // A cell count of 2 does not hang together with the pack limits: --force.
  CommandResult r = Bmsctl(sim, {"params", "write", path, "--factory", "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Comparing whole lists fixes the number and order of the writes as well as their data. A
  // repeated, missing or additional write fails the test.
  EXPECT_EQ(WrittenRegisters(sim), WritesOf(expected));
}

TEST(ParamsE2e, AFailedWriteSaysHowFarItGot) {
  // Only the write to 0x01 is refused. It comes last, so every parameter has been accepted by
  // then.
  SimProcess sim({"--refuse-reg", "0x01:w"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string file = sim.dir() + "/good.fig";
  ASSERT_EQ(WriteParamFile(file, GoodSet()), ParamFileStatus::kOk);
  CommandResult r = Bmsctl(sim, {"params", "write", file});
  EXPECT_EQ(r.exitCode, 1);
  // The 60 registers are 0x10 to 0x48, which are 57, and the three texts. The opening write to
  // 0x00 and the closing one to 0x01 are not counted.
  EXPECT_TRUE(Contains(r.err,
                       "(60 registers written; the exit code was sent but the BMS did not "
                       "confirm it)"))
      << r.err;
}

TEST(ParamsE2e, DiffExitsLikeDiff) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string a = sim.dir() + "/a.fig", b = sim.dir() + "/b.fig";
  ParamSet other = GoodSet();
  other.CellOverVoltage = 4200;
  ASSERT_EQ(WriteParamFile(a, GoodSet()), ParamFileStatus::kOk);
  ASSERT_EQ(WriteParamFile(b, other), ParamFileStatus::kOk);
  // The codes are 0 for equal sets, 1 for a difference and 2 for trouble, and JSON output does not
  // change them.
  EXPECT_EQ(Bmsctl(sim, {"params", "diff", a, a}).exitCode, 0);
  EXPECT_EQ(Bmsctl(sim, {"params", "diff", a, b}).exitCode, 1);
  EXPECT_EQ(Bmsctl(sim, {"--json", "params", "diff", a, b}).exitCode, 1);
  EXPECT_EQ(Bmsctl(sim, {"params", "diff", a, sim.dir() + "/missing.fig"}).exitCode, 2);
  // A port that cannot be opened counts as trouble here and gives 2, whereas params read and
  // params write exit with 1 for it. A 1 from diff would read as "the sets differ".
  EXPECT_EQ(Bmsctl(sim, {"params", "diff", a, "bms"}, sim.dir() + "/no-port").exitCode, 2);
}

// The set of the issue: cell over-voltage 3000 mV with its release at 4150 mV.
TEST(ParamsE2e, ContradictingSetIsFoundAndWrittenOnlyWithForce) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string bad = sim.dir() + "/bad.fig", good = sim.dir() + "/good.fig";
  ParamSet set = GoodSet();
  // Only the threshold changes. The release stays at the 4150 mV of GoodSet and so ends up above
  // it.
  set.CellOverVoltage = 3000;
  ASSERT_EQ(WriteParamFile(bad, set), ParamFileStatus::kOk);
  ASSERT_EQ(WriteParamFile(good, GoodSet()), ParamFileStatus::kOk);

  CommandResult r = Bmsctl(sim, {"params", "check", good});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "The parameters are consistent\n");
  r = Bmsctl(sim, {"params", "check", bad});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // rfind with position 0 can match only at the very start, so this tests that the output begins
  // with the text.
  EXPECT_EQ(r.out.rfind("CellOvp Release (4150 mV) is not below CellOvp (3000 mV): ", 0), 0u) << r.out;
  // The line count notices a finding that is added or lost, which the check of the beginning alone
  // would miss.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  r = Bmsctl(sim, {"--lang", "zh-TW", "--json", "params", "check", bad});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out.rfind("{\"consistent\": false, \"findings\": [\n  {\"rule\": \"over-release\", \"fields\": "
                        "[\"CellOVRelease\", \"CellOverVoltage\"], \"message\": \"單體過壓 釋放電壓（4150 mV）不低於",
                        0),
            0u)
      << r.out;
  // Has to come before the forced write, since the log is never emptied within a test.
  EXPECT_TRUE(sim.LogLines().empty()) << "checking a file needs no BMS";

  r = Bmsctl(sim, {"--lang", "zh-CN", "params", "write", bad});
  // The same contradiction gives 1 from params check, which reports a result, and 2 from params
  // write, which refuses its input.
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(
      r.err.rfind("bmsctl: " + bad + "：参数互相矛盾，可能使保护失效，未写入：\n  单体过压 释放电压（4150 mV）", 0), 0u)
      << r.err;
  EXPECT_TRUE(Contains(r.err, "（--force 仍然写入）")) << r.err;
  EXPECT_TRUE(sim.LogLines().empty()) << "a refused set sends nothing";

  // With --force the refusal becomes a warning on standard error, and the write is carried out and
  // exits with 0.
  r = Bmsctl(sim, {"params", "write", bad, "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "warning: the parameters contradict each other:\n  CellOvp Release")) << r.err;
  // 0BB8 is 3000, so the contradicting threshold itself was sent and not a corrected one.
  EXPECT_TRUE(Logged(sim, "write 0x24 0BB8"));

  // The pack's own set now holds the contradiction.
  r = Bmsctl(sim, {"params", "check", "--pack"});
  // Depends on the forced write above, whose values the simulator still holds.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Contains(r.out, "CellOvp Release (4150 mV)")) << r.out;
  // The check has no default source: without a file or --pack it counts as bad usage.
  EXPECT_EQ(Bmsctl(sim, {"params", "check"}).exitCode, 2);
  EXPECT_EQ(Bmsctl(sim, {"params", "check", sim.dir() + "/missing.fig"}).exitCode, 2);
}

// What the tool reads from a pack passes the check unless the pack's own set
// contradicts itself, whatever the pack's size.
TEST(ParamsE2e, PackSetsOfEverySizePassAndTheirFilesToo) {
  // The cell count is an option of the simulator, so each size needs a new process.
  for (const char* cells : {"4", "8", "15", "24"}) {
    SimProcess sim({"--cells", cells});
    ASSERT_TRUE(sim.ok()) << sim.error();
    CommandResult r = Bmsctl(sim, {"params", "check", "--pack"});
    EXPECT_EQ(r.exitCode, 0) << cells << " cells: " << r.out << r.err;
    const std::string saved = sim.dir() + "/saved.fig";
    ASSERT_EQ(Bmsctl(sim, {"params", "read", "-o", saved}).exitCode, 0);
    // Checks the same set once more after it went through a file, so a value changed by saving or
    // loading would show up as a finding.
    r = Bmsctl(sim, {"--json", "params", "check", saved});
    EXPECT_EQ(r.exitCode, 0) << cells << " cells: " << r.out;
    EXPECT_EQ(r.out, "{\"consistent\": true, \"findings\": []}\n");
  }
}
