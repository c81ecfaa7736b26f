#include "cli/pack_view.h"

#include <cstdio>

#include "base/lang.h"
#include "pack/pack_texts.h"
#include "pack/poll_engine.h"

std::string LinkStateText(uint8_t lang, int linkState) {
  switch (linkState) {
    case kLinkOpenFailed: return Pick(lang, "打开通讯口错误", "打開通訊口錯誤", "Open Commport error");
    case kLinkReading: return Pick(lang, "正在读取设备....", "正在讀取設備....", "Reading device....");
    case kLinkRead: return Pick(lang, "读取设备成功....", "讀取設備成功....", "Read device successful....");
    default: return "";
  }
}

std::vector<std::string> LitProtections(uint8_t lang, uint16_t protectStatus) {
  std::vector<std::string> lit;
  for (int bit = 0; bit < 16; ++bit)
    if (protectStatus & (1u << bit)) lit.push_back(ProtectionName(bit, lang));
  return lit;
}

namespace {

template <typename T>
std::string JsonArray(const T* values, size_t count) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

}  // namespace

std::string StatusJson(const PackStatus& s, int linkState) {
  std::string out = "{";
  auto field = [&out](const char* name, const std::string& value) {
    if (out.size() > 1) out += ", ";
    out += std::string("\"") + name + "\": " + value;
  };
  auto number = [&field](const char* name, long long value) { field(name, std::to_string(value)); };
  field("cellVoltage", JsonArray(s.cellVoltage, s.cellVoltageCount));
  field("ntcTemp", JsonArray(s.ntcTemp, s.ntcCount));
  number("cellCount", s.cellCount);
  number("ntcCount", s.ntcCount);
  number("totalVoltage", s.totalVoltage);
  number("current", s.current);
  number("remainCap", s.remainCap);
  number("nominalCap", s.nominalCap);
  number("fullChargeRemainCap", s.fullChargeRemainCap);
  number("fullChargeCap", s.fullChargeCap);
  number("rsoc", s.rsoc);
  number("cycleCount", s.cycleCount);
  number("softwareVersion", s.softwareVersion);
  number("productionDate", s.productionDate);
  number("protectStatus", s.protectStatus);
  number("extraPercent", s.extraPercent);
  number("balanceCurrent", s.balanceCurrent);
  number("balanceStatus", s.balanceStatus);
  number("fetStatus", s.fetStatus);
  field("hardwareInfo", JsonString(HardwareText(s)));
  field("rtcData", JsonArray(s.rtcData.bytes, s.rtcData.length));
  number("linkState", linkState);
  return out + "}";
}

std::string LinkErrorJson(uint8_t lang, int linkState, const std::string& causeMembers) {
  return "{\"linkState\": " + std::to_string(linkState) + ", \"error\": " + JsonString(LinkStateText(lang, linkState)) +
         (causeMembers.empty() ? "" : ", " + causeMembers) + "}";
}
