#include <gtest/gtest.h>

#include <set>

#include "base/afe_type.h"
#include "base/lang.h"
#include "params/param_set.h"
#include "params/param_view.h"

namespace {

using Texts = std::vector<std::string>;

Texts Numbers(std::initializer_list<int> values) {
  Texts texts;
  for (int v : values) texts.push_back(std::to_string(v));
  return texts;
}

TEST(ParamFields, EveryRegisterFrom0x10To0x48HasItsFieldsAndNamesAreUnique) {
  std::set<std::string> names;
  for (const ParamField& f : ParamFields()) EXPECT_TRUE(names.insert(f.name).second) << f.name;
  EXPECT_EQ(names.size(), 68u);  // the 68 value lines of a parameter file
  for (int reg = 0x10; reg <= 0x48; ++reg) {
    int words = 0, highs = 0, lows = 0;
    for (const ParamField& f : ParamFields()) {
      if (f.reg != reg) continue;
      words += f.kind == FieldKind::kWord;
      highs += f.kind == FieldKind::kHighByte;
      lows += f.kind == FieldKind::kLowByte;
    }
    const bool shared = reg >= 0x38 && reg <= 0x3F;
    EXPECT_EQ(words, shared ? 0 : 1) << reg;
    EXPECT_EQ(highs + lows, shared ? 2 : 0) << reg;
  }
  EXPECT_EQ(FindParamField("VoltageCap100")->reg, 0x47);
  EXPECT_EQ(FindParamField("fet_ctrl_time_set")->reg, 0x30);
  EXPECT_EQ(FindParamField("Nonsense"), nullptr);
}

TEST(ParamRegisters, SharedRegistersPackHighAndLowBytes) {
  ParamSet p;
  p.HardChgOverCurrent = 0x9D;
  p.HardDsgOverCurrent = 0x68;
  EXPECT_EQ(RegisterWord(p, 0x38), 0x9D68);
  // Only the low byte of each field is sent.
  p.ChgUTDelay = 0x1FF;
  p.ChgOTDelay = 0x302;
  EXPECT_EQ(RegisterWord(p, 0x3A), 0xFF02);

  StoreRegisterWord(p, 0x3E, 0x1234);
  EXPECT_EQ(p.ChgOCDelay, 0x12);
  EXPECT_EQ(p.ChgOCRDelay, 0x34);
}

TEST(ParamRegisters, WordFieldsSendTheirLow16BitsAndReadTheWholeValue) {
  ParamSet p;
  p.OverDisCurrent = -4464;  // a file can hold this
  EXPECT_EQ(RegisterWord(p, 0x29), 0xEE90);
  p.DesignCapacity = 0x12345;
  EXPECT_EQ(RegisterWord(p, 0x10), 0x2345);
  StoreRegisterWord(p, 0x29, 64536);
  EXPECT_EQ(p.OverDisCurrent, 64536);
  StoreRegisterWord(p, 0x47, 4100);
  EXPECT_EQ(p.VoltageCap100, 4100);
}

TEST(ParamTexts, PayloadIsLengthAndAtMost31Bytes) {
  EXPECT_EQ(TextPayload("ABC"), (std::vector<uint8_t>{3, 'A', 'B', 'C'}));
  EXPECT_EQ(TextPayload(""), (std::vector<uint8_t>{0}));
  const std::string barCode40(40, 'X');
  const auto payload = TextPayload(barCode40);
  EXPECT_EQ(payload.size(), 32u);
  EXPECT_EQ(payload[0], 31);
  EXPECT_EQ(CutText(barCode40), std::string(31, 'X'));
}

TEST(ParamTexts, ReadTakesTheShortestOfLengthBytePayloadAnd31) {
  struct Case {
    std::vector<uint8_t> payload;
    std::string text;
  };
  std::vector<uint8_t> long40{40};
  long40.insert(long40.end(), 40, 'Y');
  const Case cases[] = {
      {{3, 'A', 'B', 'C'}, "ABC"},
      {{9, 'A', 'B'}, "AB"},           // the length byte claims more than came
      {{1, 'A', 'B', 'C'}, "A"},       // the payload carries more than the length
      {long40, std::string(31, 'Y')},  // never more than 31
      {{0}, ""},
      {{}, ""},
      {{2, 0xB5, 0xE7}, "\xB5\xE7"},  // one GBK character, two bytes
  };
  for (const Case& c : cases) EXPECT_EQ(TextFromPayload(c.payload), c.text);
}

TEST(ParamCounters, FillAsManyCountersAsThePayloadHolds) {
  std::vector<uint8_t> thirty;
  for (int i = 1; i <= 15; ++i) {
    thirty.push_back(0);
    thirty.push_back(static_cast<uint8_t>(i));
  }
  std::array<int32_t, 12> counters{};
  CountersFromPayload(thirty, counters);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(counters[i], i + 1);

  std::array<int32_t, 12> few{};
  CountersFromPayload(std::vector<uint8_t>{0x01, 0x02, 0xFF, 0xFF, 0x07}, few);
  EXPECT_EQ(few[0], 0x0102);
  EXPECT_EQ(few[1], 0xFFFF);
  for (int i = 2; i < 12; ++i) EXPECT_EQ(few[i], 0);
}

TEST(ParseTenths, CountsOneDecimal) {
  const std::pair<const char*, int> cases[] = {
      {"2.5", 25}, {"2.3", 23},  {"2.", 20},  {".5", 5},  {"2.35", 23},  {"7", 70},      {"0", 0}, {"", 0},
      {"abc", 0},  {" 2.5", 25}, {"1.0", 10}, {"0.1", 1}, {"-1.5", -15}, {"12abc", 120}, {".", 0}, {"3.x", 30},
  };
  for (auto [text, tenths] : cases) EXPECT_EQ(ParseTenths(text), tenths) << text;
}

TEST(ParseTenths, FormatAndSenseResistance) {
  EXPECT_EQ(FormatTenths(25), "2.5");
  EXPECT_EQ(FormatTenths(1), "0.1");
  EXPECT_EQ(FormatTenths(0), "0.0");
  EXPECT_EQ(FormatTenths(-5), "-0.5");
  EXPECT_EQ(FormatTenths(65535), "6553.5");
  EXPECT_EQ(SenseResistorFromText("2.5"), 25);
  EXPECT_EQ(SenseResistorFromText("0"), 1);
  EXPECT_EQ(SenseResistorFromText("none"), 1);
}

TEST(PageUnits, WorkedConversions) {
  // Discharge over-current 10000 mA.
  EXPECT_EQ(MaToDischargeCurrent(10000), 65536 - 1000);
  EXPECT_EQ(DischargeCurrentToMa(65536 - 1000), 10000);
  // Temperatures: signed under-temperatures, truncation towards zero.
  EXPECT_EQ(CelsiusToKelvinTenths(-10), 2631);
  EXPECT_EQ(KelvinTenthsToCelsius(2631), -10);
  EXPECT_EQ(KelvinTenthsToCelsius(2686), -4);
  EXPECT_EQ(KelvinTenthsToCelsius(3386), 65);
  EXPECT_EQ(CelsiusToKelvinTenths(65), 3381);
  // Tens: capacities, pack voltages, charge current; the page's divisions truncate.
  EXPECT_EQ(PageToTens(10000), 1000);
  EXPECT_EQ(PageToTens(58009), 5800);
  EXPECT_EQ(TensToPage(5800), 58000);
  // Values a file can hold convert without overflow.
  EXPECT_EQ(TensToPage(2147483647), 21474836470);
}

TEST(PageUnits, ManufactureDatePacking) {
  EXPECT_EQ(PackManufactureDate({2022, 8, 2}), 22 * 512 + 8 * 32 + 2);
  EXPECT_EQ(UnpackManufactureDate(22 * 512 + 8 * 32 + 2), (DateParts{2022, 8, 2}));
  EXPECT_EQ(UnpackManufactureDate(0xFFFF), (DateParts{2127, 15, 31}));
  EXPECT_EQ(UnpackManufactureDate(0), (DateParts{2000, 0, 0}));
}

TEST(PageUnits, CellCountPositions) {
  EXPECT_EQ(PackNumFromPosition(12), 15);
  EXPECT_EQ(PackNumPosition(15), 12);
  EXPECT_EQ(PackNumPosition(2), -1);
  EXPECT_EQ(PackNumFromPosition(PackNumPosition(2)), 2);  // no selection gives 2 back
  EXPECT_EQ(PackNumPosition(31), -1);
  EXPECT_EQ(PackNumList().front(), "3");
  EXPECT_EQ(PackNumList().back(), "30");
  EXPECT_EQ(ScReleaseList().size(), 200u);
  EXPECT_EQ(ScReleaseList().back(), "199");
}

// Positions of the worked example: short-circuit threshold 5, delay 3,
// over-current-2 threshold 8, delay 6, over-voltage delay 3, under-voltage 2.
HardwarePositions Worked(bool doubled) {
  HardwarePositions p;
  p.scThreshold = 5;
  p.scDelay = 3;
  p.ocThreshold = 8;
  p.ocDelay = 6;
  p.ovDelay = 3;
  p.uvDelay = 2;
  p.doubled = doubled;
  return p;
}

TEST(HardwareBytes, PackingByAfeType) {
  struct Case {
    uint8_t afe;
    HardwarePositions positions;
    HardwareBytes bytes;
  };
  HardwarePositions none;  // every combo without a selection
  HardwarePositions wide = Worked(false);
  wide.ocThreshold = 0x13;  // cut to its field
  const Case cases[] = {
      {0, Worked(true), {0x9D, 0x68, 0xB0}},  {0, Worked(false), {0x1D, 0x68, 0xB0}},
      {3, Worked(true), {0x86, 0x53, 0x32}},  // the check box is not packed
      {1, Worked(false), {0x86, 0x53, 0x32}}, {5, none, {0xFF, 0xFF, 0xFF}},
      {0, none, {0x1F, 0x7F, 0xF0}},          {0, wide, {0x1D, 0x63, 0xB0}},
      {4, wide, {0x36, 0x53, 0x32}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackHardwareBytes(c.afe, c.positions), c.bytes) << int(c.afe);
  }
  ParamSet p;
  StoreHardwareBytes(p, PackHardwareBytes(0, Worked(true)));
  EXPECT_EQ(RegisterWord(p, 0x38), 0x9D * 256 + 0x68);
}

TEST(HardwareBytes, UnpackingUndoesPackingAndReadsOnlyTheLowByte) {
  for (uint8_t afe = 0; afe < kAfeTypeCount; ++afe) {
    HardwarePositions expected = Worked(afe == 0);
    EXPECT_EQ(UnpackHardwareBytes(afe, PackHardwareBytes(afe, expected)), expected) << int(afe);
  }
  EXPECT_EQ(UnpackHardwareBytes(3, {0x186, 0x253, 0x332}), Worked(false));
  // All ones read back as the last position of each field.
  HardwarePositions ones = UnpackHardwareBytes(0, {0xFF, 0xFF, 0xFF});
  EXPECT_TRUE(ones.doubled);
  EXPECT_EQ(ones.scDelay, 3);
  EXPECT_EQ(ones.scThreshold, 7);
  EXPECT_EQ(ones.ocDelay, 7);
  EXPECT_EQ(ones.ocThreshold, 15);
  EXPECT_EQ(ListSelection(15, 4), -1);  // beyond a list: no selection
  EXPECT_EQ(ListSelection(3, 4), 3);
}

TEST(HardwareLists, WorkedValuesForAfeType0) {
  const HardwareLists r10 = BuildHardwareLists(0, 10);
  EXPECT_EQ(r10.scThreshold, Numbers({22, 33, 44, 56, 67, 78, 89, 100}));
  EXPECT_EQ(r10.ocThreshold, Numbers({8, 11, 14, 17, 19, 22, 25, 28, 31, 33, 36, 39, 42, 44, 47, 50}));
  EXPECT_EQ(r10.scDelay, Numbers({70, 100, 200, 400}));
  EXPECT_EQ(r10.ocDelay, Numbers({8, 20, 40, 80, 160, 320, 640, 1280}));
  EXPECT_EQ(r10.ovDelay, Numbers({1, 2, 4, 8}));
  EXPECT_EQ(r10.uvDelay, Numbers({1, 4, 8, 16}));

  const HardwareLists r25 = BuildHardwareLists(0, 25);
  EXPECT_EQ(r25.scThreshold, Numbers({8, 13, 17, 22, 26, 31, 35, 40}));
  EXPECT_EQ(r25.ocThreshold, Numbers({3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20}));
  EXPECT_EQ(r25.scDelay, r10.scDelay);  // delays do not depend on R
}

TEST(HardwareLists, NoResistanceGivesSixEmptyLists) {
  for (uint8_t afe = 0; afe < kAfeTypeCount; ++afe) EXPECT_EQ(BuildHardwareLists(afe, 0), HardwareLists{});
  // A negative resistance divides unsigned, as the lists always have.
  EXPECT_EQ(BuildHardwareLists(0, -25).scThreshold, Numbers({0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HardwareLists, EveryFamilyAtOneMilliohm) {
  struct Case {
    uint8_t afe;
    Texts scThreshold, scDelay, ocThreshold, ocDelay, ovDelay, uvDelay;
  };
  const Texts afe2Delays = {"0.2", "0.4", "0.6", "0.8", "1.5", "3.0", "4.5", "6.0"};
  const Texts afe3Delays = {"0.1", "0.2", "0.3", "0.4", "0.6",  "0.8",  "1.0",  "2.0",
                            "3.0", "4.0", "6.0", "8.0", "10.0", "20.0", "30.0", "40.0"};
  const Texts afe4Delays = {"0.1", "0.2", "0.4", "0.8", "1.6", "3.2", "6.4", "12.8"};
  const Case cases[] = {
      {1, Numbers({20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320}),
       Numbers({62, 125, 187, 250, 312, 375, 437, 500, 562, 625, 687, 750, 812, 875, 937, 1000}),
       Numbers({5, 15, 25, 35, 45, 55, 65, 75, 85, 95, 105, 115, 125, 135, 145, 155}),
       Numbers({500, 1000, 1500, 2000, 2500}), Numbers({1, 2, 4, 8}), Numbers({1, 4, 8, 16})},
      {2, Numbers({20, 60, 100, 140, 180, 220, 260, 300, 340, 380, 420, 460, 500, 540, 580, 620}),
       Numbers({31, 93, 156, 218, 281, 343, 406, 468, 531, 593, 656, 718, 781, 843, 906, 968}),
       Numbers({10, 30, 50, 70, 90, 110, 130, 150, 170, 190, 210, 230, 250, 270, 290, 310}),
       Numbers({10, 30, 50, 70, 90, 110, 130, 150, 170, 190, 210, 230, 250, 270, 290, 310}), afe2Delays, afe2Delays},
      {3, Numbers({50, 80, 110, 140, 170, 200, 230, 260, 290, 320, 350, 400, 500, 600, 800, 1000}),
       Numbers({0, 64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960}),
       Numbers({20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 160, 180, 200}),
       Numbers({50, 100, 200, 400, 600, 800, 1000, 2000, 4000, 6000, 8000, 10000, 15000, 20000, 30000, 40000}),
       afe3Delays, afe3Delays},
      {4, Numbers({100, 200, 300, 400}), Numbers({50, 100, 300, 500}), Numbers({20, 30, 40, 50}),
       Numbers({50, 100, 200, 400}), afe4Delays, afe4Delays},
      {5,
       Numbers({19, 30, 41, 53, 64, 75, 87, 98, 110, 120, 132, 143, 155, 166, 177, 190}),
       Numbers({560, 800, 1600, 3200}),
       Numbers({4, 10, 16, 21, 28, 33, 38, 44, 50, 55, 61, 67, 73, 78, 84, 90}),
       Numbers({32, 80, 160, 320, 640, 1280, 2560, 5120}),
       {},
       {}},
  };
  for (const Case& c : cases) {
    const HardwareLists lists = BuildHardwareLists(c.afe, 10);
    EXPECT_EQ(lists.scThreshold, c.scThreshold) << int(c.afe);
    EXPECT_EQ(lists.scDelay, c.scDelay) << int(c.afe);
    EXPECT_EQ(lists.ocThreshold, c.ocThreshold) << int(c.afe);
    EXPECT_EQ(lists.ocDelay, c.ocDelay) << int(c.afe);
    EXPECT_EQ(lists.ovDelay, c.ovDelay) << int(c.afe);
    EXPECT_EQ(lists.uvDelay, c.uvDelay) << int(c.afe);
  }
}

TEST(InitialParamSet, HoldsThePageStartingValues) {
  const ParamSet p = InitialParamSet(0, {2022, 8, 2});
  EXPECT_EQ(p.PackNum, 15);
  EXPECT_EQ(p.OverDisCurrent, 64536);
  EXPECT_EQ(p.ChgLowTemp, 2721);
  EXPECT_EQ(p.PackOverVoltage, 5800);
  EXPECT_EQ(p.SenseResistor, 25);
  EXPECT_EQ(p.DischargingRate, 1);
  EXPECT_EQ(p.BatteryConfig, 2);
  EXPECT_EQ(p.ManufacturerName, "VESK BMS");
  EXPECT_TRUE(p.DeviceName.empty());
  EXPECT_EQ(p.ManufactureDate, 22 * 512 + 8 * 32 + 2);
  EXPECT_EQ(HardwareBytesOf(p), (HardwareBytes{0x1D, 0x68, 0xB0}));
  // AfeType 4 lists have four items: positions 8, 6 and 5 find none.
  const HardwarePositions afe4 = UnpackHardwareBytes(4, HardwareBytesOf(InitialParamSet(4, {})));
  EXPECT_EQ(afe4.ocThreshold, 15);
  EXPECT_EQ(afe4.ocDelay, 15);
  EXPECT_EQ(afe4.scThreshold, 15);
  EXPECT_EQ(afe4.scDelay, 3);
  // AfeType 5 has no voltage delay lists.
  EXPECT_EQ(InitialParamSet(5, {}).HardTime, 0xFF);
}

const ViewItem& Item(const std::string& label) {
  for (const ViewItem& item : ParamViewItems())
    if (item.Label(kLangEnglish) == label) return item;
  throw std::runtime_error("no item " + label);
}

TEST(ParamView, ShowsPageUnits) {
  const ParamSet p = InitialParamSet(0, {2022, 8, 2});
  const std::pair<const char*, const char*> cases[] = {
      {"CellOvp", "4250 mV"},
      {"PackOvp Release", "55000 mV"},
      {"CHGUTP", "-1 °C"},
      {"DSGOCP", "10000 mA"},
      {"DSGOCP ReleaseTime", "32 s"},
      {"DSGOCP2", "12 A"},     // position 8 at 2.5 mOhm
      {"SCtDelay", "400 µs"},  // position 3
      {"OVPdelay", "8 s"},
      {"OC2&SC*2", "off"},
      {"LOAD_EN", "on"},
      {"SW_EN", "off"},
      {"Sense resistor", "2.5 mΩ"},
      {"Self-discharge rate", "0.1 %"},
      {"Production date", "2022-08-02"},
      {"Nominal capacity", "10000 mAh"},
      {"Manufacturer", "VESK BMS"},
      {"SC release delay", "5 s"},
  };
  for (auto [label, shown] : cases) EXPECT_EQ(ShowValue(Item(label), p, 0, kLangEnglish), shown) << label;
  EXPECT_EQ(ShowValue(Item("DSGOCP2"), InitialParamSet(4, {}), 4, kLangEnglish), "no selection (position 15)");
  EXPECT_EQ(ShowValue(Item("CHGUTP"), p, 0, kLangSimplified), "-1 °C");
  EXPECT_EQ(Item("CellOvp").Label(kLangTraditional), "單體過壓");
}

TEST(ParamView, HardwareItemsReadTheByteTheirFamilyUses) {
  EXPECT_STREQ(SourceField(Item("DSGOCP2"), 0)->name, "HardDsgOverCurrent");
  EXPECT_STREQ(SourceField(Item("DSGOCP2"), 3)->name, "HardChgOverCurrent");
  EXPECT_STREQ(SourceField(Item("Short-circuit"), 0)->name, "HardChgOverCurrent");
  EXPECT_STREQ(SourceField(Item("UVP delay"), 2)->name, "HardTime");
  EXPECT_FALSE(ItemApplies(Item("OC2&SC*2"), 1));
  // Every item but the counters comes from a field of the table.
  for (const ViewItem& item : ParamViewItems()) {
    if (item.kind != ViewKind::kCounter) {
      EXPECT_NE(SourceField(item, 0), nullptr) << item.Label(kLangEnglish);
    }
  }
}

}  // namespace
