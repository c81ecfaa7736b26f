#include "params/param_view.h"

#include <cstdio>

#include "base/afe_type.h"
#include "base/lang.h"
#include "platform/gbk.h"

namespace {

const Wording kGroups[] = {
    {"基本保护参数配置", "基本保護參數配寘", "Basic protected parameter configuration"},
    {"高级保护", "高級保護", "Advanced protection"},
    {"功能配置", "功能配寘", "Function configuration"},
    {"NTC配置", "NTC配寘", "NTC configuration"},
    {"均衡配置", "均衡配寘", "Balanced allocation"},
    {"其他信息配置", "其他資訊配寘", "Other information configuration"},
    {"容量配置", "容量配寘", "Capacity configuration"},
    {"保护次数", "保護次數", "Protection Count"},
};

// Row labels of the basic protection group.
constexpr Wording kCellOvp{"单体过压", "單體過壓", "CellOvp"};
constexpr Wording kCellUvp{"单体欠压", "單體欠壓", "CellUvp"};
constexpr Wording kPackOvp{"整组过压", "整組過壓", "PackOvp"};
constexpr Wording kPackUvp{"整组欠压", "整組欠壓", "PackUvp"};
constexpr Wording kChgOtp{"充电高温", "充電高溫", "CHGOTP"};
constexpr Wording kChgUtp{"充电低温", "充電低溫", "CHGUTP"};
constexpr Wording kDsgOtp{"放电高温", "放電高溫", "DSGOTP"};
constexpr Wording kDsgUtp{"放电低温", "放電低溫", "DSGUTP"};
constexpr Wording kChgOcp{"充电过流", "充電過流", "CHGOCP"};
constexpr Wording kDsgOcp{"放电过流", "放電過流", "DSGOCP"};
// Column labels.
constexpr Wording kReleaseVoltage{"释放电压", "釋放電壓", "Release"};
constexpr Wording kReleaseTemp{"释放温度", "釋放溫度", "Release"};
constexpr Wording kReleaseTime{"释放时间", "釋放時間", "ReleaseTime"};
constexpr Wording kDelay{"延时", "延時", "Delay"};
constexpr Wording kNone{};
constexpr Wording Same(const char* text) { return {text, text, text}; }

const char kMv[] = "mV";
const char kS[] = "s";

const ViewItem kItems[] = {
    {kGroupBasic, kCellOvp, kNone, kMv, ViewKind::kNumber, "CellOverVoltage"},
    {kGroupBasic, kCellOvp, kReleaseVoltage, kMv, ViewKind::kNumber, "CellOVRelease"},
    {kGroupBasic, kCellOvp, kDelay, kS, ViewKind::kNumber, "CellOVDelay"},
    {kGroupBasic, kCellUvp, kNone, kMv, ViewKind::kNumber, "CellUnderVoltage"},
    {kGroupBasic, kCellUvp, kReleaseVoltage, kMv, ViewKind::kNumber, "CellUVRelease"},
    {kGroupBasic, kCellUvp, kDelay, kS, ViewKind::kNumber, "CellUVDelay"},
    {kGroupBasic, kPackOvp, kNone, kMv, ViewKind::kTens, "PackOverVoltage"},
    {kGroupBasic, kPackOvp, kReleaseVoltage, kMv, ViewKind::kTens, "PackOVRelease"},
    {kGroupBasic, kPackOvp, kDelay, kS, ViewKind::kNumber, "PackOVDelay"},
    {kGroupBasic, kPackUvp, kNone, kMv, ViewKind::kTens, "PackUnderVoltage"},
    {kGroupBasic, kPackUvp, kReleaseVoltage, kMv, ViewKind::kTens, "PackUVRelease"},
    {kGroupBasic, kPackUvp, kDelay, kS, ViewKind::kNumber, "PackUVDelay"},
    {kGroupBasic, kChgOtp, kNone, "°C", ViewKind::kCelsius, "ChgOverTemp"},
    {kGroupBasic, kChgOtp, kReleaseTemp, "°C", ViewKind::kCelsius, "ChgOTRelease"},
    {kGroupBasic, kChgOtp, kDelay, kS, ViewKind::kNumber, "ChgOTDelay"},
    {kGroupBasic, kChgUtp, kNone, "°C", ViewKind::kSignedCelsius, "ChgLowTemp"},
    {kGroupBasic, kChgUtp, kReleaseTemp, "°C", ViewKind::kSignedCelsius, "ChgUTRelease"},
    {kGroupBasic, kChgUtp, kDelay, kS, ViewKind::kNumber, "ChgUTDelay"},
    {kGroupBasic, kDsgOtp, kNone, "°C", ViewKind::kCelsius, "DisOverTemp"},
    {kGroupBasic, kDsgOtp, kReleaseTemp, "°C", ViewKind::kCelsius, "DsgOTRelease"},
    {kGroupBasic, kDsgOtp, kDelay, kS, ViewKind::kNumber, "DsgOTDelay"},
    {kGroupBasic, kDsgUtp, kNone, "°C", ViewKind::kSignedCelsius, "DisLowTemp"},
    {kGroupBasic, kDsgUtp, kReleaseTemp, "°C", ViewKind::kSignedCelsius, "DsgUTRelease"},
    {kGroupBasic, kDsgUtp, kDelay, kS, ViewKind::kNumber, "DsgUTDelay"},
    {kGroupBasic, kChgOcp, kNone, "mA", ViewKind::kTens, "OverChargeCurrent"},
    {kGroupBasic, kChgOcp, kReleaseTime, kS, ViewKind::kNumber, "ChgOCRDelay"},
    {kGroupBasic, kChgOcp, kDelay, kS, ViewKind::kNumber, "ChgOCDelay"},
    {kGroupBasic, kDsgOcp, kNone, "mA", ViewKind::kDischargeMa, "OverDisCurrent"},
    {kGroupBasic, kDsgOcp, kReleaseTime, kS, ViewKind::kNumber, "DsgOCRDelay"},
    {kGroupBasic, kDsgOcp, kDelay, kS, ViewKind::kNumber, "DsgOCDelay"},

    {kGroupAdvanced, Same("OC2&SC*2"), kNone, "", ViewKind::kDoubled, "HardChgOverCurrent"},
    {kGroupAdvanced,
     {"放电过流2值", "放電過流2值", "DSGOCP2"},
     kNone,
     "A",
     ViewKind::kHardware,
     nullptr,
     kSlotOcThreshold},
    {kGroupAdvanced, {"过流2延时", "過流2延時", "OCP2Delay"}, kNone, "ms", ViewKind::kHardware, nullptr, kSlotOcDelay},
    {kGroupAdvanced,
     {"短路保护值", "短路保護值", "Short-circuit"},
     kNone,
     "A",
     ViewKind::kHardware,
     nullptr,
     kSlotScThreshold},
    {kGroupAdvanced, {"短路延时", "短路延時", "SCtDelay"}, kNone, "µs", ViewKind::kHardware, nullptr, kSlotScDelay},
    {kGroupAdvanced,
     {"硬件单体过压", "硬體單體過壓", "HardwareOVP"},
     kNone,
     kMv,
     ViewKind::kNumber,
     "HardCellOverVoltage"},
    {kGroupAdvanced, {"过压延时", "過壓延時", "OVPdelay"}, kNone, kS, ViewKind::kHardware, nullptr, kSlotOvDelay},
    {kGroupAdvanced,
     {"硬件单体欠压", "硬體單體欠壓", "HardwareUVP"},
     kNone,
     kMv,
     ViewKind::kNumber,
     "HardCellUnderVoltage"},
    {kGroupAdvanced, {"欠压延时", "欠壓延時", "UVP delay"}, kNone, kS, ViewKind::kHardware, nullptr, kSlotUvDelay},
    {kGroupAdvanced,
     {"短路释放延时", "短路釋放延時", "SC release delay"},
     kNone,
     kS,
     ViewKind::kScRelease,
     "SCReleaseTime"},

    {kGroupFunction, Same("SW_EN"), kNone, "", ViewKind::kBit, "BatteryConfig", 0},
    {kGroupFunction, Same("LOAD_EN"), kNone, "", ViewKind::kBit, "BatteryConfig", 1},
    {kGroupFunction, Same("BAL_EN"), kNone, "", ViewKind::kBit, "BatteryConfig", 2},
    {kGroupFunction, Same("CHG_BAL"), kNone, "", ViewKind::kBit, "BatteryConfig", 3},
    {kGroupFunction, Same("LED_EN"), kNone, "", ViewKind::kBit, "BatteryConfig", 4},
    {kGroupFunction, Same("LED_NUM"), kNone, "", ViewKind::kBit, "BatteryConfig", 5},
    {kGroupFunction, Same("RTC"), kNone, "", ViewKind::kBit, "BatteryConfig", 6},
    {kGroupFunction, Same("EDV_EN"), kNone, "", ViewKind::kBit, "BatteryConfig", 7},
    {kGroupFunction, Same("CHGLimit"), kNone, "", ViewKind::kBit, "BatteryConfig", 8},
    {kGroupFunction, Same("GPS_EN"), kNone, "", ViewKind::kBit, "BatteryConfig", 9},
    {kGroupFunction, Same("Buzzer_EN"), kNone, "", ViewKind::kBit, "BatteryConfig", 10},

    {kGroupNtc, Same("NTC1"), kNone, "", ViewKind::kBit, "NtcConfig", 0},
    {kGroupNtc, Same("NTC2"), kNone, "", ViewKind::kBit, "NtcConfig", 1},
    {kGroupNtc, Same("NTC3"), kNone, "", ViewKind::kBit, "NtcConfig", 2},
    {kGroupNtc, Same("NTC4"), kNone, "", ViewKind::kBit, "NtcConfig", 3},
    {kGroupNtc, Same("NTC5"), kNone, "", ViewKind::kBit, "NtcConfig", 4},
    {kGroupNtc, Same("NTC6"), kNone, "", ViewKind::kBit, "NtcConfig", 5},
    {kGroupNtc, Same("NTC7"), kNone, "", ViewKind::kBit, "NtcConfig", 6},
    {kGroupNtc, Same("NTC8"), kNone, "", ViewKind::kBit, "NtcConfig", 7},

    {kGroupBalance, {"开启电压", "開啟電壓", "StartVoltage"}, kNone, kMv, ViewKind::kNumber, "BalanceStartVoltage"},
    {kGroupBalance, {"均衡精度", "均衡精度", "Accuracy"}, kNone, kMv, ViewKind::kNumber, "BalanceWindow"},
    {kGroupBalance, {"均衡电流", "均衡電流", "Balance current"}, kNone, "mA", ViewKind::kNumber, "BalanceCurrent"},
    {kGroupBalance, {"GPS关闭电压", "GPS關閉電壓", "GPS OFF VOL"}, kNone, kMv, ViewKind::kNumber, "GPS_VOL"},
    {kGroupBalance, {"GPS关闭延时", "GPS關閉延時", "GPS OFF delay"}, kNone, kS, ViewKind::kNumber, "GPS_TIME"},

    {kGroupOther, {"检流阻值", "檢流阻值", "Sense resistor"}, kNone, "mΩ", ViewKind::kTenths, "SenseResistor"},
    {kGroupOther, {"电池串数", "電池串數", "Cells in series"}, kNone, "", ViewKind::kCellCount, "PackNum"},
    {kGroupOther, {"循环次数", "循環次數", "Cycles"}, kNone, "", ViewKind::kNumber, "CycleCount"},
    {kGroupOther, {"序列号", "序號", "Serial number"}, kNone, "", ViewKind::kNumber, "SerialNumber"},
    {kGroupOther, {"制造商", "製造商", "Manufacturer"}, kNone, "", ViewKind::kText, "ManufacturerName"},
    {kGroupOther, {"设备名称", "設備名稱", "Device name"}, kNone, "", ViewKind::kText, "DeviceName"},
    {kGroupOther, {"条码", "條碼", "Barcode"}, kNone, "", ViewKind::kText, "BarCode"},
    {kGroupOther, {"生产日期", "生產日期", "Production date"}, kNone, "", ViewKind::kDate, "ManufactureDate"},

    {kGroupCapacity, {"标称容量", "標稱容量", "Nominal capacity"}, kNone, "mAh", ViewKind::kTens, "DesignCapacity"},
    {kGroupCapacity, {"循环容量", "循環容量", "Cyclic capacity"}, kNone, "mAh", ViewKind::kTens, "CycleCapacity"},
    {kGroupCapacity, {"单体充满电压", "單體充滿電壓", "Full voltage"}, kNone, kMv, ViewKind::kNumber, "FullChargeVol"},
    {kGroupCapacity, {"单体截止电压", "單體截止電壓", "End of voltage"}, kNone, kMv, ViewKind::kNumber, "ChargeEndVol"},
    {kGroupCapacity, {"自放电率", "自放電率", "Self-discharge rate"}, kNone, "%", ViewKind::kTenths, "DischargingRate"},
    {kGroupCapacity,
     {"100%容量电压", "100%容量電壓", "Voltage at 100%"},
     kNone,
     kMv,
     ViewKind::kNumber,
     "VoltageCap100"},
    {kGroupCapacity, {"90%容量电压", "90%容量電壓", "Voltage at 90%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap90"},
    {kGroupCapacity, {"80%容量电压", "80%容量電壓", "Voltage at 80%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap80"},
    {kGroupCapacity, {"70%容量电压", "70%容量電壓", "Voltage at 70%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap70"},
    {kGroupCapacity, {"60%容量电压", "60%容量電壓", "Voltage at 60%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap60"},
    {kGroupCapacity, {"50%容量电压", "50%容量電壓", "Voltage at 50%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap50"},
    {kGroupCapacity, {"40%容量电压", "40%容量電壓", "Voltage at 40%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap40"},
    {kGroupCapacity, {"30%容量电压", "30%容量電壓", "Voltage at 30%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap30"},
    {kGroupCapacity, {"20%容量电压", "20%容量電壓", "Voltage at 20%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap20"},
    {kGroupCapacity, {"10%容量电压", "10%容量電壓", "Voltage at 10%"}, kNone, kMv, ViewKind::kNumber, "VoltageCap10"},
    {kGroupCapacity, {"Fet 时间", "FET 時間", "FET time"}, kNone, kS, ViewKind::kNumber, "fet_ctrl_time_set"},
    {kGroupCapacity, {"LED工作时间", "LED工作時間", "LED Timer"}, kNone, kS, ViewKind::kNumber, "led_disp_time_set"},

    {kGroupCounts, {"短路次数", "短路次數", "SC Count"}, kNone, "", ViewKind::kCounter, nullptr, 0},
    {kGroupCounts, kChgOcp, kNone, "", ViewKind::kCounter, nullptr, 1},
    {kGroupCounts, kDsgOcp, kNone, "", ViewKind::kCounter, nullptr, 2},
    {kGroupCounts, {"单体过压", "單體過壓", "CellOVP"}, kNone, "", ViewKind::kCounter, nullptr, 3},
    {kGroupCounts, {"单体欠压", "單體欠壓", "CellUVP"}, kNone, "", ViewKind::kCounter, nullptr, 4},
    {kGroupCounts, kChgOtp, kNone, "", ViewKind::kCounter, nullptr, 5},
    {kGroupCounts, kChgUtp, kNone, "", ViewKind::kCounter, nullptr, 6},
    {kGroupCounts, kDsgOtp, kNone, "", ViewKind::kCounter, nullptr, 7},
    {kGroupCounts, kDsgUtp, kNone, "", ViewKind::kCounter, nullptr, 8},
    {kGroupCounts, {"整体过压", "整體過壓", "PACKOVP"}, kNone, "", ViewKind::kCounter, nullptr, 9},
    {kGroupCounts, {"整体欠压", "整體欠壓", "PACKUVP"}, kNone, "", ViewKind::kCounter, nullptr, 10},
    {kGroupCounts, Same("RSTNum"), kNone, "", ViewKind::kCounter, nullptr, 11},
};

// Which hardware byte holds a list's position: AfeType 0 keeps the
// short-circuit settings in the first byte and over-current-2 in the second,
// the other families the other way round.
const char* HardwareFieldName(int slot, uint8_t afe) {
  switch (slot) {
    case kSlotOcThreshold:
    case kSlotOcDelay: return afe == 0 ? "HardDsgOverCurrent" : "HardChgOverCurrent";
    case kSlotScThreshold:
    case kSlotScDelay: return afe == 0 ? "HardChgOverCurrent" : "HardDsgOverCurrent";
    default: return "HardTime";
  }
}

int SlotPosition(const HardwarePositions& p, int slot) {
  const int positions[] = {p.ocThreshold, p.ocDelay, p.scThreshold, p.scDelay, p.ovDelay, p.uvDelay};
  return positions[slot];
}

const std::vector<std::string>& SlotList(const HardwareLists& lists, int slot) {
  const std::vector<std::string>* all[] = {&lists.ocThreshold, &lists.ocDelay, &lists.scThreshold,
                                           &lists.scDelay,     &lists.ovDelay, &lists.uvDelay};
  return *all[slot];
}

std::string WithUnit(std::string value, const char* unit) {
  if (unit && *unit) value += std::string(" ") + unit;
  return value;
}

std::string OnOff(bool on, uint8_t lang) { return on ? Pick(lang, "开", "開", "on") : Pick(lang, "关", "關", "off"); }

std::string ShowHardware(const ViewItem& item, const ParamSet& set, uint8_t afe, uint8_t lang) {
  const int position = SlotPosition(UnpackHardwareBytes(afe, HardwareBytesOf(set)), item.index);
  const HardwareLists lists = BuildHardwareLists(afe, set.SenseResistor);
  const std::vector<std::string>& list = SlotList(lists, item.index);
  if (ListSelection(position, list.size()) < 0) {
    return std::string(Pick(lang, "无选择", "無選擇", "no selection")) + " (" + Pick(lang, "位置", "位置", "position") +
           " " + std::to_string(position) + ")";
  }
  return WithUnit(list[static_cast<size_t>(position)], item.unit);
}

}  // namespace

std::string ViewItem::Label(uint8_t lang) const {
  std::string text = label.In(lang);
  if (column) text += std::string(" ") + column.In(lang);
  return text;
}

std::span<const Wording> ParamViewGroups() { return kGroups; }
std::span<const ViewItem> ParamViewItems() { return kItems; }

bool ItemApplies(const ViewItem& item, uint8_t afe) { return item.kind != ViewKind::kDoubled || afe == 0; }

const ParamField* SourceField(const ViewItem& item, uint8_t afe) {
  if (item.kind == ViewKind::kCounter) return nullptr;
  return FindParamField(item.kind == ViewKind::kHardware ? HardwareFieldName(item.index, afe) : item.field);
}

std::string ShowValue(const ViewItem& item, const ParamSet& set, uint8_t afe, uint8_t lang) {
  if (item.kind == ViewKind::kCounter) return std::to_string(set.ProtectionCounts[item.index]);
  if (item.kind == ViewKind::kHardware) return ShowHardware(item, set, afe, lang);
  const ParamField* field = SourceField(item, afe);
  if (!field) return {};
  if (item.kind == ViewKind::kText) return GbkToUtf8(set.*field->text);
  const int64_t r = field->Number(set);
  switch (item.kind) {
    case ViewKind::kTens: return WithUnit(std::to_string(TensToPage(r)), item.unit);
    case ViewKind::kTenths: return WithUnit(FormatTenths(r), item.unit);
    case ViewKind::kCelsius:
    case ViewKind::kSignedCelsius: return WithUnit(std::to_string(KelvinTenthsToCelsius(r)), item.unit);
    case ViewKind::kDischargeMa: return WithUnit(std::to_string(DischargeCurrentToMa(r)), item.unit);
    case ViewKind::kDate: {
      const DateParts d = UnpackManufactureDate(r);
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
      return text;
    }
    case ViewKind::kDoubled: return OnOff((r & 0x80) != 0, lang);
    case ViewKind::kBit: return OnOff(((r >> item.index) & 1) != 0, lang);
    default: return WithUnit(std::to_string(r), item.unit);
  }
}
