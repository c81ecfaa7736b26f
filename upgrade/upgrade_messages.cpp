#include "upgrade/upgrade_messages.h"

#include <cstdio>
#include <string>

#include "base/lang.h"

const char* ChipMismatchMessage(uint8_t lang) {
  return Pick(lang, "文件与芯片不符合，请选择正确文件或者芯片", "檔案與晶片不符合，請選擇正確檔案或者晶片",
              "The file does not match the chip. Please select the correct file or chip");
}

const char* LoadOutcomeMessage(LoadResult result, bool fitsChip, uint8_t lang) {
  switch (result) {
    case LoadResult::kOk: return fitsChip ? nullptr : ChipMismatchMessage(lang);
    case LoadResult::kOpenError: return Pick(lang, "打开文件错误!", "打開文件錯誤!", "Error opening file!");
    case LoadResult::kReadError: return Pick(lang, "读取文件错误!", "讀取文件錯誤!", "Error read file!");
    case LoadResult::kAddressMismatch:
      return Pick(lang, "文件与选中型号不对应!", "檔案與選中型號不對應!",
                  "The file does not correspond to the selected model!");
    case LoadResult::kNoData:
      return Pick(lang, "文件中没有此芯片的数据，请选择正确文件或者芯片",
                  "檔案中沒有此晶片的資料，請選擇正確檔案或者晶片",
                  "The file holds no data for this chip. Please select the correct file or chip");
    case LoadResult::kNotAFile:
      return Pick(lang, "打开文件错误!\n这不是普通文件（设备、管道或文件夹），请选择固件文件。",
                  "打開文件錯誤!\n這不是一般檔案（裝置、管道或資料夾），請選擇韌體檔案。",
                  "Error opening file!\nThis is not a regular file (a device, a pipe or a folder). "
                  "Please select a firmware file.");
    case LoadResult::kWriteError: break;
  }
  return Pick(lang, "其他错误!", "其他錯誤!", "Other errors!");
}

const char* LoadErrorCaption(uint8_t lang) { return Pick(lang, "错误", "錯誤", "ERROR"); }

const char* EmptyPathMessage(uint8_t lang) {
  return Pick(lang, "文件路径为空，请选择HEX文件!", "檔案路徑為空，請選擇HEX檔案!",
              "The file path is empty. Please select the HEX file!");
}

const char* ChipNotSupportedMessage(uint8_t lang) {
  return Pick(lang, "目前暂时不支持此IC!", "現時暫時不支持此IC!", "This IC is not supported for the time being!");
}

const char* DownloadPortBusyMessage(uint8_t lang) {
  return Pick(lang, "通讯端口被占用，请稍后重试.", "通訊埠被佔用，請稍後重試.",
              "The communication port is occupied. Please try again later.");
}

const char* UpgradeResultMessage(UpgradeResult result, uint8_t lang) {
  switch (result) {
    case kUpgradeOk: return Pick(lang, "升级成功!", "升級成功!", "Upgrade success!");
    case kUpgradeOpenFailed: return Pick(lang, "打开设备失败!", "打開設備失敗!", "Failed to open device!");
    case kUpgradeFailed: break;
    case kUpgradeUnsupported:
      return Pick(lang, "目前不支持该IC类型，请确认!", "現時不支持該IC類型，請確認!",
                  "The IC type is not supported at this time, please confirm!");
  }
  return Pick(lang, "升级失败，请重试!", "升級失敗，請重試!", "The upgrade failed. Please try again!");
}

const char* UpgradeResultCaption(UpgradeResult result) { return result == kUpgradeOk ? "OK" : "Error"; }

namespace {

bool StoppedInsideTheBootloader(UpgradeResult result, BootStage stage) {
  return result == kUpgradeFailed && stage >= BootStage::kHandshake && stage < BootStage::kDone;
}

}  // namespace

std::string UpgradeStopCause(UpgradeResult result, const UpgradeProgress& at, uint8_t lang,
                             std::optional<ChipType> chip) {
  if (result != kUpgradeFailed) return {};
  // Not a byte back to any handshake: most likely a bootloader of another
  // protocol, which ignores frames it cannot read.
  const bool handshakeStage = at.stage == BootStage::kHandshake ||
                              (at.stage == BootStage::kWakeup && chip && FindChipProfile(static_cast<int>(*chip)) &&
                               FindChipProfile(static_cast<int>(*chip))->format == ImageFormat::kRaw);
  if (chip && handshakeStage && at.bootloaderBytes == 0) return SilentHandshakeCause(*chip, lang);
  switch (at.stage) {
    case BootStage::kWakeup:
      return Pick(lang, "停在唤醒阶段：引导程序没有应答。", "停在喚醒階段：引導程式沒有應答。",
                  "Stopped at the wake-up: the bootloader did not answer.");
    case BootStage::kHandshake:
      return Pick(lang, "停在握手阶段：引导程序没有应答。", "停在握手階段：引導程式沒有應答。",
                  "Stopped at the handshake: the bootloader did not answer.");
    case BootStage::kBlocks: {
      char text[160];
      std::snprintf(text, sizeof text,
                    Pick(lang, "停在第 %u 块（共 %u 块）：引导程序没有接受该块。",
                         "停在第 %u 塊（共 %u 塊）：引導程式沒有接受該塊。",
                         "Stopped at block %u of %u: the bootloader did not accept it."),
                    static_cast<unsigned>(at.blocksDone + 1), static_cast<unsigned>(at.blockCount));
      return text;
    }
    case BootStage::kEnd:
      return Pick(lang, "停在结束帧：无法发送。", "停在結束幀：無法發送。",
                  "Stopped at the end frame: it could not be sent.");
    case BootStage::kVerify:
      return Pick(lang, "停在校验阶段：引导程序没有确认整个映像。", "停在校驗階段：引導程式沒有確認整個映像。",
                  "Stopped at the verification: the bootloader did not confirm the image.");
    case BootStage::kOpen:
    case BootStage::kDone: break;
  }
  return {};
}

std::string UpgradeStopHint(UpgradeResult result, const UpgradeProgress& at, uint8_t lang, bool commandLine) {
  if (StoppedInsideTheBootloader(result, at.stage) && at.stage == BootStage::kHandshake && at.bootloaderBytes == 0) {
    // The same command again would fail the same way: the chip is what to change.
    return commandLine ? Pick(lang, "引导程序仍在等待：请在重新上电之前用正确的 --chip 再次运行。",
                              "引導程式仍在等待：請在重新上電之前用正確的 --chip 再次執行。",
                              "The bootloader is still waiting: run again with the right --chip before power-cycling "
                              "the pack.")
                       : Pick(lang, "引导程序仍在等待：请在重新上电之前选择正确的芯片类型再按下载。",
                              "引導程式仍在等待：請在重新上電之前選擇正確的晶片類型再按下載。",
                              "The bootloader is still waiting: choose the right chip type and press DownLoad again "
                              "before power-cycling the pack.");
  }
  if (StoppedInsideTheBootloader(result, at.stage)) {
    return commandLine
               ? Pick(lang, "引导程序仍在等待：请在重新上电之前再次运行同一命令。",
                      "引導程式仍在等待：請在重新上電之前再次執行同一命令。",
                      "The bootloader is still waiting: run the same command again before power-cycling the pack.")
               : Pick(lang, "引导程序仍在等待：请在重新上电之前再次按下载。",
                      "引導程式仍在等待：請在重新上電之前再次按下載。",
                      "The bootloader is still waiting: press DownLoad again before power-cycling the pack.");
  }
  if (result == kUpgradeFailed && at.stage == BootStage::kWakeup) {
    return Pick(lang, "请检查接线、串口设置，以及（AA55）设置文件中的唤醒码。",
                "請檢查接線、串口設定，以及（AA55）設定檔中的喚醒碼。",
                "Check the wiring, the port settings and, for AA55, the wake-up code in the settings file.");
  }
  return {};
}

namespace {
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(value));
  return text;
}
std::string Range(const AddressSpan& span) { return Hex(span.first) + "-" + Hex(span.end - 1); }

const char* ProtocolName(BootProtocol protocol) {
  switch (protocol) {
    case BootProtocol::kBbSum: return "BB-SUM";
    case BootProtocol::kBbCrc: return "BB-CRC";
    case BootProtocol::kEb: return "EB";
    case BootProtocol::kAa55: return "AA55";
    case BootProtocol::kNone: break;
  }
  return "";
}

// "BB-SUM: 1, 2; BB-CRC: 3, 5, 7, 8, 9, 10; EB: 4; AA55: 6"
std::string ChipsByProtocol() {
  std::string text;
  for (BootProtocol protocol : {BootProtocol::kBbSum, BootProtocol::kBbCrc, BootProtocol::kEb, BootProtocol::kAa55}) {
    std::string numbers;
    for (const ChipProfile& p : ChipProfiles()) {
      if (p.protocol != protocol) continue;
      numbers += (numbers.empty() ? "" : ", ") + std::to_string(ChipListNumber(static_cast<int>(p.type)));
    }
    text += (text.empty() ? "" : "; ") + std::string(ProtocolName(protocol)) + ": " + numbers;
  }
  return text;
}
}  // namespace

std::string HexAreaText(const AddressSpan& file, const ChipProfile& profile, uint8_t lang) {
  return Pick(lang, "文件的数据位于 ", "檔案的資料位於 ", "The file holds data at ") + Range(file) +
         Pick(lang, "；", "；", "; ") + profile.listText + Pick(lang, " 接受 ", " 接受 ", " takes ") +
         Range(ChipArea(profile)) + Pick(lang, "。", "。", ".");
}

std::string HexAreaNote(const std::string& path, const ChipProfile& profile, LoadResult result, bool fitsChip,
                        uint8_t lang) {
  if (profile.format == ImageFormat::kRaw) return {};
  const bool areaProblem = result == LoadResult::kAddressMismatch || result == LoadResult::kNoData ||
                           (result == LoadResult::kOk && !fitsChip);
  if (!areaProblem) return {};
  const std::optional<AddressSpan> span = HexFileSpan(path, profile);
  return span ? HexAreaText(*span, profile, lang) : std::string();
}

std::string SilentHandshakeCause(ChipType chip, uint8_t lang) {
  const ChipProfile* profile = FindChipProfile(static_cast<int>(chip));
  if (!profile) return {};
  const std::string protocol = ProtocolName(profile->protocol);
  return Pick(lang, "引导程序对 ", "引導程式對 ", "The bootloader answered nothing to the ") + protocol +
         Pick(lang, " 握手没有任何应答，而 ", " 握手沒有任何應答，而 ", " handshake, the protocol that ") +
         profile->listText +
         Pick(lang, " 使用的正是该协议。芯片类型可能选错了：请选择与 BMS 引导程序协议相符的芯片（",
              " 使用的正是該協定。晶片類型可能選錯了：請選擇與 BMS 引導程式協定相符的晶片（",
              " expects. The chip type may be wrong: choose the chip whose protocol the BMS's bootloader speaks (") +
         ChipsByProtocol() + Pick(lang, "）。", "）。", ").");
}
