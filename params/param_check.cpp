#include "params/param_check.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/lang.h"
#include "link/bms_units.h"
#include "params/param_view.h"

namespace {

// clang-format off
const Wording kOverRelease{
    "{1}（{2}）不低于{3}（{4}）：过限保护须在低于触发值时释放",
    "{1}（{2}）不低於{3}（{4}）：過限保護須在低於觸發值時釋放",
    "{1} ({2}) is not below {3} ({4}): an over-limit protection must release below its trigger"};
const Wording kUnderRelease{
    "{1}（{2}）不高于{3}（{4}）：欠限保护须在高于触发值时释放",
    "{1}（{2}）不高於{3}（{4}）：欠限保護須在高於觸發值時釋放",
    "{1} ({2}) is not above {3} ({4}): an under-limit protection must release above its trigger"};
const Wording kNoNormalRange{
    "{1}（{2}）不低于{3}（{4}）：欠限与过限之间没有正常工作的范围",
    "{1}（{2}）不低於{3}（{4}）：欠限與過限之間沒有正常工作的範圍",
    "{1} ({2}) is not below {3} ({4}): no normal range is left between the under- and the over-limit"};
const Wording kPackOvUnreachable{
    "{1}（{2}）高于{3} × {4}（{5}）= {6}：单体保护总是先动作，整组保护不起作用；请检查{7}",
    "{1}（{2}）高於{3} × {4}（{5}）= {6}：單體保護總是先動作，整組保護不起作用；請檢查{7}",
    "{1} ({2}) lies above {3} × {4} ({5}) = {6}: the cell limit always trips first, so the pack limit never "
    "acts; check {7}"};
const Wording kPackUvUnreachable{
    "{1}（{2}）低于{3} × {4}（{5}）= {6}：单体保护总是先动作，整组保护不起作用；请检查{7}",
    "{1}（{2}）低於{3} × {4}（{5}）= {6}：單體保護總是先動作，整組保護不起作用；請檢查{7}",
    "{1} ({2}) lies below {3} × {4} ({5}) = {6}: the cell limit always trips first, so the pack limit never "
    "acts; check {7}"};
const Wording kHardwareOvInside{
    "{1}（{2}）低于{3}（{4}）：硬件保护是最后一道防线，不应比软件保护先动作",
    "{1}（{2}）低於{3}（{4}）：硬體保護是最後一道防線，不應比軟體保護先動作",
    "{1} ({2}) lies below {3} ({4}): the hardware limit is the last line of defence and must not trip before "
    "the software limit"};
const Wording kHardwareUvInside{
    "{1}（{2}）高于{3}（{4}）：硬件保护是最后一道防线，不应比软件保护先动作",
    "{1}（{2}）高於{3}（{4}）：硬體保護是最後一道防線，不應比軟體保護先動作",
    "{1} ({2}) lies above {3} ({4}): the hardware limit is the last line of defence and must not trip before "
    "the software limit"};
const Wording kFullTripsOv{
    "{1}（{2}）不低于{3}（{4}）：充满电就会触发过压保护",
    "{1}（{2}）不低於{3}（{4}）：充滿電就會觸發過壓保護",
    "{1} ({2}) is not below {3} ({4}): a full charge would trip the over-voltage protection"};
const Wording kFullNotAboveEnd{
    "{1}（{2}）不高于{3}（{4}）：充满电压须高于截止电压",
    "{1}（{2}）不高於{3}（{4}）：充滿電壓須高於截止電壓",
    "{1} ({2}) is not above {3} ({4}): the full-charge voltage must lie above the cut-off voltage"};
const Wording kEndBelowUv{
    "{1}（{2}）低于{3}（{4}）：容量未到0%，欠压保护就已切断",
    "{1}（{2}）低於{3}（{4}）：容量未到0%，欠壓保護就已切斷",
    "{1} ({2}) lies below {3} ({4}): the under-voltage protection cuts off before the capacity reaches 0 %"};
const Wording kTableOrder{
    "{1}（{2}）不低于{3}（{4}）：容量表须从100%到10%逐级降低",
    "{1}（{2}）不低於{3}（{4}）：容量表須從100%到10%逐級降低",
    "{1} ({2}) is not below {3} ({4}): the capacity table must fall step by step from 100 % to 10 %"};
const Wording kTableAboveFull{
    "{1}（{2}）高于{3}（{4}）：容量表须在截止电压与充满电压之间",
    "{1}（{2}）高於{3}（{4}）：容量表須在截止電壓與充滿電壓之間",
    "{1} ({2}) lies above {3} ({4}): the capacity table must lie between the cut-off and the full-charge voltage"};
const Wording kTableBelowEnd{
    "{1}（{2}）低于{3}（{4}）：容量表须在截止电压与充满电压之间",
    "{1}（{2}）低於{3}（{4}）：容量表須在截止電壓與充滿電壓之間",
    "{1} ({2}) lies below {3} ({4}): the capacity table must lie between the cut-off and the full-charge voltage"};
const Wording kCapacityZero{
    "{1}为0：BMS无法计算剩余容量",
    "{1}為0：BMS無法計算剩餘容量",
    "{1} is 0: the BMS cannot work out the remaining capacity"};
const Wording kCycleAboveDesign{
    "{1}（{2}）高于{3}（{4}）：一次完全放电不足以计为一次循环",
    "{1}（{2}）高於{3}（{4}）：一次完全放電不足以計為一次循環",
    "{1} ({2}) lies above {3} ({4}): a full discharge would count as less than one cycle"};
const Wording kDelayZero{
    "{1}为0 s：保护没有确认故障的时间（把0当作关闭的固件则完全不保护）",
    "{1}為0 s：保護沒有確認故障的時間（把0當作關閉的韌體則完全不保護）",
    "{1} is 0 s: the protection has no time to confirm a fault (firmware that takes 0 as off does not protect "
    "at all)"};
const Wording kReleaseTimeZero{
    "{1}为0 s：BMS会立即重新接通刚切断的故障",
    "{1}為0 s：BMS會立即重新接通剛切斷的故障",
    "{1} is 0 s: the BMS would switch straight back on into the fault it has just cut off"};
const Wording kOverCurrentZero{
    "{1}（{2}）不高于0 mA：任何电流都会触发过流保护",
    "{1}（{2}）不高於0 mA：任何電流都會觸發過流保護",
    "{1} ({2}) is not above 0 mA: any current at all trips the over-current protection"};
const Wording kSenseZero{
    "{1}为0：BMS无法测量电流",
    "{1}為0：BMS無法測量電流",
    "{1} is 0: the BMS cannot measure the current"};
const Wording kCellCount{
    "{1}（{2}）不在3到30之间：BMS的串数只能是3到30",
    "{1}（{2}）不在3到30之間：BMS的串數只能是3到30",
    "{1} ({2}) lies outside 3 to 30, the cell counts a BMS can have"};
// clang-format on

const ViewItem& ItemOf(const char* field) {
  for (const ViewItem& item : ParamViewItems())
    if (item.field && std::strcmp(item.field, field) == 0) return item;
  // Every field named below has an item; this only guards the table.
  return ParamViewItems().front();
}

int64_t Num(const ParamSet& set, const char* field) { return FindParamField(field)->Number(set); }

std::string Label(const char* field, uint8_t lang) { return ItemOf(field).Label(lang); }

// The value as the page shows it; temperatures keep their tenth when they
// have one, so that 65.5 °C against 65 °C does not read as 65 against 65.
std::string Value(const char* field, const ParamSet& set, uint8_t lang) {
  const ViewItem& item = ItemOf(field);
  if (item.kind == ViewKind::kCelsius || item.kind == ViewKind::kSignedCelsius) {
    const int64_t tenths = CelsiusTenths(Num(set, field));
    if (tenths % 10 != 0) return (tenths < 0 ? "-" : "") + FormatTenths(tenths < 0 ? -tenths : tenths) + " °C";
  }
  return ShowValue(item, set, 0, lang);
}

std::string Fill(const char* pattern, const std::vector<std::string>& args) {
  std::string text;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
      const size_t index = static_cast<size_t>(p[1] - '1');
      if (index < args.size()) text += args[index];
      p += 2;
    } else {
      text += *p;
    }
  }
  return text;
}

class Checker {
 public:
  explicit Checker(const ParamSet& set) : set_(set) {}

  int64_t operator[](const char* field) const { return Num(set_, field); }

  // A finding whose wording takes the arguments that `args` makes in each
  // language.
  void Add(const char* rule, std::vector<std::string> fields, const Wording& wording,
           const std::function<std::vector<std::string>(uint8_t)>& args) {
    ParamFinding finding;
    finding.rule = rule;
    finding.fields = std::move(fields);
    for (uint8_t lang : {kLangSimplified, kLangTraditional, kLangEnglish})
      finding.text[lang] = Fill(wording.In(lang), args(lang));
    findings_.push_back(std::move(finding));
  }
  // A finding about `a` measured against `b`: "{1} ({2}) ... {3} ({4})".
  void Pair(const char* rule, const char* a, const char* b, const Wording& wording) {
    Add(rule, {a, b}, wording, [this, a, b](uint8_t lang) {
      return std::vector<std::string>{Label(a, lang), Value(a, set_, lang), Label(b, lang), Value(b, set_, lang)};
    });
  }
  // A finding about one field: "{1}" is its label, "{2}" its value.
  void Single(const char* rule, const char* field, const Wording& wording) {
    Add(rule, {field}, wording, [this, field](uint8_t lang) {
      return std::vector<std::string>{Label(field, lang), Value(field, set_, lang)};
    });
  }
  // The pack limit against cell limit x cell count.
  void PackAgainstCells(const char* rule, const char* pack, const char* cell, const Wording& wording) {
    Add(rule, {pack, cell, "PackNum"}, wording, [this, pack, cell](uint8_t lang) {
      const int64_t product = (*this)[cell] * (*this)["PackNum"];
      return std::vector<std::string>{
          Label(pack, lang),     Value(pack, set_, lang), std::to_string((*this)["PackNum"]),
          Label(cell, lang),     Value(cell, set_, lang), std::to_string(product) + " mV",
          Label("PackNum", lang)};
    });
  }

  std::vector<ParamFinding> Take() { return std::move(findings_); }

 private:
  const ParamSet& set_;
  std::vector<ParamFinding> findings_;
};

struct Limit {
  const char* under;
  const char* underRelease;
  const char* over;
  const char* overRelease;
};

// clang-format off
constexpr Limit kLimits[] = {
    {"CellUnderVoltage", "CellUVRelease", "CellOverVoltage", "CellOVRelease"},
    {"PackUnderVoltage", "PackUVRelease", "PackOverVoltage", "PackOVRelease"},
    {"ChgLowTemp",       "ChgUTRelease",  "ChgOverTemp",     "ChgOTRelease"},
    {"DisLowTemp",       "DsgUTRelease",  "DisOverTemp",     "DsgOTRelease"},
};
constexpr const char* kDelays[] = {
    "CellOVDelay", "CellUVDelay", "PackOVDelay", "PackUVDelay", "ChgOTDelay",
    "ChgUTDelay",  "DsgOTDelay",  "DsgUTDelay",  "ChgOCDelay",  "DsgOCDelay"};
constexpr const char* kReleaseTimes[] = {"ChgOCRDelay", "DsgOCRDelay", "SCReleaseTime"};
// From 100 % down to 10 %; the points a BMS may lack hold 0 when it does.
constexpr struct { const char* field; bool optional; } kTable[] = {
    {"VoltageCap100", true}, {"VoltageCap90", true}, {"VoltageCap80", false}, {"VoltageCap70", true},
    {"VoltageCap60", false}, {"VoltageCap50", true}, {"VoltageCap40", false}, {"VoltageCap30", true},
    {"VoltageCap20", false}, {"VoltageCap10", true}};
// clang-format on

}  // namespace

const std::string& ParamFinding::Message(uint8_t lang) const { return text[std::min<uint8_t>(lang, kLangEnglish)]; }

std::vector<ParamFinding> CheckParamSet(const ParamSet& set) {
  Checker c(set);

  // Trigger against release, and the normal range between the limits.
  for (const Limit& l : kLimits) {
    if (c[l.overRelease] >= c[l.over]) c.Pair("over-release", l.overRelease, l.over, kOverRelease);
    if (c[l.underRelease] <= c[l.under]) c.Pair("under-release", l.underRelease, l.under, kUnderRelease);
    if (c[l.underRelease] >= c[l.overRelease]) c.Pair("no-normal-range", l.underRelease, l.overRelease, kNoNormalRange);
  }

  // The pack limits against the cell limits times the cell count (pack
  // voltages in 10 mV, cell voltages in mV).
  const int64_t cells = c["PackNum"];
  const bool countKnown = cells >= kPackNumFirst && cells <= kPackNumLast;
  if (!countKnown) c.Single("cell-count", "PackNum", kCellCount);
  if (countKnown && c["PackOverVoltage"] * 10 > c["CellOverVoltage"] * cells)
    c.PackAgainstCells("pack-over-voltage", "PackOverVoltage", "CellOverVoltage", kPackOvUnreachable);
  if (countKnown && c["PackUnderVoltage"] * 10 < c["CellUnderVoltage"] * cells)
    c.PackAgainstCells("pack-under-voltage", "PackUnderVoltage", "CellUnderVoltage", kPackUvUnreachable);

  if (c["OverChargeCurrent"] <= 0) c.Single("over-current", "OverChargeCurrent", kOverCurrentZero);
  if (DischargeCurrentToMa(c["OverDisCurrent"]) <= 0) c.Single("over-current", "OverDisCurrent", kOverCurrentZero);
  for (const char* delay : kDelays)
    if (c[delay] == 0) c.Single("delay-zero", delay, kDelayZero);
  for (const char* release : kReleaseTimes)
    if (c[release] == 0) c.Single("release-time-zero", release, kReleaseTimeZero);

  if (c["HardCellOverVoltage"] < c["CellOverVoltage"])
    c.Pair("hardware-over-voltage", "HardCellOverVoltage", "CellOverVoltage", kHardwareOvInside);
  if (c["HardCellUnderVoltage"] > c["CellUnderVoltage"])
    c.Pair("hardware-under-voltage", "HardCellUnderVoltage", "CellUnderVoltage", kHardwareUvInside);

  if (c["SenseResistor"] == 0) c.Single("sense-resistor", "SenseResistor", kSenseZero);

  // Capacity.
  if (c["DesignCapacity"] == 0) c.Single("capacity-zero", "DesignCapacity", kCapacityZero);
  if (c["CycleCapacity"] > c["DesignCapacity"])
    c.Pair("cycle-capacity", "CycleCapacity", "DesignCapacity", kCycleAboveDesign);
  if (c["FullChargeVol"] >= c["CellOverVoltage"])
    c.Pair("full-charge", "FullChargeVol", "CellOverVoltage", kFullTripsOv);
  if (c["FullChargeVol"] <= c["ChargeEndVol"]) c.Pair("full-charge", "FullChargeVol", "ChargeEndVol", kFullNotAboveEnd);
  if (c["ChargeEndVol"] < c["CellUnderVoltage"]) c.Pair("cut-off", "ChargeEndVol", "CellUnderVoltage", kEndBelowUv);

  const char* higher = nullptr;  // the last point of the table that is set
  for (const auto& point : kTable) {
    if (point.optional && c[point.field] == 0) continue;
    if (!higher && c[point.field] > c["FullChargeVol"])
      c.Pair("capacity-table", point.field, "FullChargeVol", kTableAboveFull);
    if (higher && c[point.field] >= c[higher]) c.Pair("capacity-table", point.field, higher, kTableOrder);
    higher = point.field;
  }
  if (higher && c[higher] < c["ChargeEndVol"]) c.Pair("capacity-table", higher, "ChargeEndVol", kTableBelowEnd);

  return c.Take();
}
