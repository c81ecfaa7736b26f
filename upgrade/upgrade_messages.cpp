#include "upgrade/upgrade_messages.h"

#include <cstdio>

#include "app/lang.h"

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

std::string UpgradeStopCause(UpgradeResult result, const UpgradeProgress& at, uint8_t lang) {
  if (result != kUpgradeFailed) return {};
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
