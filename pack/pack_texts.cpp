#include "pack/pack_texts.h"

#include <iterator>

#include "base/lang.h"

namespace {
struct Wording {
  const char* simplified;
  const char* traditional;
  const char* english;
};

// clang-format off
const Wording kLabels[] = {
    {"总电压:",     "總電壓:",     "Voltage:"},
    {"电流:",       "電流:",       "Current:"},
    {"平均电压:",   "平均電壓:",   "Avg Cell:"},
    {"最高电压:",   "最高電壓:",   "Max Cell:"},
    {"最低电压:",   "最低電壓:",   "Min Cell:"},
    {"压差:",       "壓差:",       "Diff Voltage:"},
    {"循环次数:",   "循環次數:",   "CycleCount:"},
    {"标称容量:",   "標稱容量:",   "DesignCap:"},
    {"剩余容量:",   "剩餘容量:",   "RemainCap:"},
    {"满充容量:",   "滿充容量:",   "FullChargeCap:"},
    {"软件版本:",   "軟體版本:",   "Version:"},
    {"出厂日期:",   "出廠日期:",   "Date:"},
    {"硬件信息:",   "硬體資訊:",   "HardwareInfo:"},
    {"充电开关:",   "充電開關:",   "CHG_FET:"},
    {"放电开关:",   "放電開關:",   "DSG_FET:"},
    {"保护状态:",   "保護狀態:",   "Protection:"},
    {"温度(`C)",    "溫度(`C)",    "Temp(C)"},
    {"均衡电流",    "均衡電流",    "Balance current"},
    {"序号",        "序號",        "NO."},
    {"单体电压(V)", "單體電壓(V)", "Voltage(V)"},
    {"均衡功能",    "均衡功能",    "Balance"},
    {"时间",        "時間",        "Time"},
};
static_assert(std::size(kLabels) == static_cast<int>(PackLabel::kCount));

const Wording kProtections[16] = {
    {"单体过压保护", "單體過壓保護", "CELL OVP"},      {"单体欠压保护", "單體欠壓保護", "CELL UVP"},
    {"整组过压保护", "整組過壓保護", "PACK OVP"},      {"整组欠压保护", "整組欠壓保護", "PACK UVP"},
    {"充电高温保护", "充電高溫保護", "CHG OTP"},       {"充电低温保护", "充電低溫保護", "CHG UTP"},
    {"放电高温保护", "放電高溫保護", "DSG OTP"},       {"放电低温保护", "放電低溫保護", "DSG UTP"},
    {"充电过流保护", "充電過流保護", "CHG OCP"},       {"放电过流保护", "放電過流保護", "DSG OCP"},
    {"短路保护",     "短路保護",     "SHORT Circuit"}, {"检测芯片错误", "檢測芯片錯誤", "AFE ERROR"},
    {"保护板锁定",   "保護板鎖定",   "SOFT LOCK"},     {"充电MOS损坏",  "充電MOS損壞",  "CHG Breakdown"},
    {"放电MOS损坏",  "放電MOS損壞",  "DSG Breakdown"}, {"FET高温",      "FET高溫",      "PCB OTP"},
};
// clang-format on

const char* In(const Wording& w, uint8_t lang) { return Pick(lang, w.simplified, w.traditional, w.english); }
}  // namespace

const char* PackLabelText(PackLabel label, uint8_t lang) {
  const auto index = static_cast<size_t>(label);
  return index < std::size(kLabels) ? In(kLabels[index], lang) : "";
}

const char* ProtectionName(int bit, uint8_t lang) { return bit >= 0 && bit < 16 ? In(kProtections[bit], lang) : ""; }
