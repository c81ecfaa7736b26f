#include "base/problem_text.h"

#include "base/lang.h"

namespace {

struct Words {
  const char* key;
  const char* cause[3];  // Simplified, Traditional, English
};

Words LineWords(LineFault fault) {
  switch (fault) {
    case LineFault::kNoSuchDevice: return {"no-such-device", {"找不到该设备", "找不到該設備", "no such device"}};
    case LineFault::kPermissionDenied:
      return {"permission-denied", {"没有打开该设备的权限", "沒有打開該設備的權限", "permission denied"}};
    case LineFault::kBusy:
      return {"busy", {"串口已被其他程序占用", "串口已被其他程式佔用", "the port is held by another program"}};
    case LineFault::kNotSerial: return {"not-serial", {"该设备不是串口", "該設備不是串口", "not a serial device"}};
    case LineFault::kUnsupportedSetting:
      return {"unsupported-setting", {"串口不支持该设置", "串口不支援該設定", "the port does not take this setting"}};
    case LineFault::kIoError: return {"io-error", {"串口读写错误", "串口讀寫錯誤", "input/output error on the port"}};
    case LineFault::kUnplugged:
      return {"unplugged", {"设备已断开(被拔出?)", "設備已斷開(被拔出?)", "the device went away (unplugged?)"}};
    case LineFault::kNone: break;
  }
  return {"", {"", "", ""}};
}

Words OutcomeWords(ReplyOutcome outcome) {
  switch (outcome) {
    case ReplyOutcome::kWriteFailed:
      return {"write-failed", {"请求发送失败", "請求發送失敗", "the request could not be sent"}};
    case ReplyOutcome::kNoReply: return {"no-reply", {"BMS没有应答", "BMS沒有應答", "no reply from the BMS"}};
    case ReplyOutcome::kRefused:
      return {"refused",
              {"BMS拒绝了该请求(状态0x80)", "BMS拒絕了該請求(狀態0x80)", "the BMS refused the request (status 0x80)"}};
    case ReplyOutcome::kBadChecksum:
      return {"bad-checksum", {"应答的校验和错误", "應答的校驗和錯誤", "the reply's checksum is wrong"}};
    case ReplyOutcome::kOtherRegister:
      return {"other-register", {"应答来自另一个寄存器", "應答來自另一個暫存器", "another register answered"}};
    case ReplyOutcome::kEchoed:
      return {"echoed",
              {"收到的是本机发出的请求(回环)", "收到的是本機發出的請求(迴環)", "our own request came back (echo)"}};
    case ReplyOutcome::kShortReply: return {"short-reply", {"应答不完整", "應答不完整", "the reply stopped short"}};
    case ReplyOutcome::kTooLong:
      return {
          "too-long",
          {"应答声明的数据超过100字节", "應答聲明的資料超過100位元組", "the reply announced more than 100 data bytes"}};
    case ReplyOutcome::kStopped: return {"stopped", {"已停止", "已停止", "stopped"}};
    case ReplyOutcome::kAnswered: break;
  }
  return {"", {"", "", ""}};
}

Words WordsOf(const LinkProblem& p) {
  return p.line.fault != LineFault::kNone ? LineWords(p.line.fault) : OutcomeWords(p.outcome);
}

// The baud rate worth trying next: the BMS's usual 9600, or the next
// common rate when 9600 is already in use.
std::string RateToTry(int baudRate) { return baudRate == 9600 ? "19200" : "9600"; }

std::string LineStep(uint8_t lang, LineFault fault, HintFor where) {
  const bool cli = where == HintFor::kCommandLine;
  switch (fault) {
    case LineFault::kNoSuchDevice:
      return cli ? Pick(lang, "请检查串口线是否已插好、设备名是否正确(bmsctl ports 列出可用串口)",
                        "請檢查串口線是否已插好、設備名是否正確(bmsctl ports 列出可用串口)",
                        "check that the adapter is plugged in and the device name is right (bmsctl ports lists the "
                        "ports)")
                 : Pick(lang, "请检查串口线是否已插好，并在通讯口设置中重新选择串口",
                        "請檢查串口線是否已插好，並在通訊口設定中重新選擇串口",
                        "check that the adapter is plugged in, then choose the port again under CommPort");
    case LineFault::kPermissionDenied:
#ifdef _WIN32
      return Pick(lang, "请以有权使用该串口的用户运行", "請以有權使用該串口的使用者執行",
                  "run as a user that may use the port");
#else
      return Pick(
          lang,
          "把当前用户加入 dialout 组：sudo usermod -aG dialout $USER，然后重新登录；"
          "若刚安装了 vesk-bms-tools 软件包，拔下串口线再插上即可",
          "把目前使用者加入 dialout 群組：sudo usermod -aG dialout $USER，然後重新登入；"
          "若剛安裝了 vesk-bms-tools 套件，拔下串口線再插上即可",
          "add yourself to the dialout group: sudo usermod -aG dialout $USER, then log out and in "
          "again; or, just after installing the vesk-bms-tools package, unplug the adapter and plug it in again");
#endif
    case LineFault::kBusy:
      return Pick(lang, "关闭占用该串口的程序(串口终端、另一个 bms-tools 或 bmsctl)后重试",
                  "關閉佔用該串口的程式(串口終端、另一個 bms-tools 或 bmsctl)後重試",
                  "close the program that holds it (a terminal program, another bms-tools or bmsctl) and try again");
    case LineFault::kNotSerial:
      return cli ? Pick(lang, "请指定串口设备，例如 /dev/ttyUSB0(bmsctl ports 列出可用串口)",
                        "請指定串口設備，例如 /dev/ttyUSB0(bmsctl ports 列出可用串口)",
                        "name the adapter's serial device, for example /dev/ttyUSB0 (bmsctl ports lists them)")
                 : Pick(lang, "请在通讯口设置中选择串口设备", "請在通訊口設定中選擇串口設備",
                        "choose the serial device under CommPort");
    case LineFault::kUnsupportedSetting:
      return cli ? Pick(lang, "请选择串口支持的波特率(--baud 9600)", "請選擇串口支援的波特率(--baud 9600)",
                        "choose a baud rate the adapter supports (--baud 9600)")
                 : Pick(lang, "请在通讯口设置中选择串口支持的波特率", "請在通訊口設定中選擇串口支援的波特率",
                        "choose a baud rate the adapter supports under CommPort");
    case LineFault::kIoError:
    case LineFault::kUnplugged:
      return Pick(lang, "重新插好串口线后重试", "重新插好串口線後重試", "plug the adapter in again and retry");
    case LineFault::kNone: break;
  }
  return "";
}

std::string OutcomeStep(uint8_t lang, ReplyOutcome outcome, int baudRate, HintFor where) {
  const bool cli = where == HintFor::kCommandLine;
  switch (outcome) {
    case ReplyOutcome::kNoReply:
    case ReplyOutcome::kShortReply:
    case ReplyOutcome::kTooLong:
    case ReplyOutcome::kBadChecksum: {
      std::string step = Pick(lang, "检查接线(TX接RX、RX接TX、共地)、BMS是否已唤醒、波特率和校验位",
                              "檢查接線(TX接RX、RX接TX、共地)、BMS是否已喚醒、波特率和校驗位",
                              "check the wiring (TX to RX, RX to TX, ground), that the BMS is awake, "
                              "the baud rate and the parity");
      if (cli) step += Pick(lang, "；可试试 --baud ", "；可試試 --baud ", "; try --baud ") + RateToTry(baudRate);
      else
        step += Pick(lang, "；可在通讯口设置中换一个波特率", "；可在通訊口設定中換一個波特率",
                     "; try another baud rate under CommPort");
      return step;
    }
    case ReplyOutcome::kRefused:
      return Pick(lang, "该BMS不支持这个寄存器，或需要先进入工厂模式", "該BMS不支援這個暫存器，或需要先進入工廠模式",
                  "this BMS does not have that register, or wants factory mode first");
    case ReplyOutcome::kOtherRegister:
      return Pick(lang, "可能是之前请求的迟到应答，或有其他程序在同一线路上通讯；请重试",
                  "可能是之前請求的遲到應答，或有其他程式在同一線路上通訊；請重試",
                  "a late reply to an earlier request, or another program talks on the line; try again");
    case ReplyOutcome::kEchoed:
      return Pick(lang,
                  "线路把发出的数据原样送回：可能接了回环插头、TX与RX短接，或使用了不抑制回显的半双工(RS-485)转换器",
                  "線路把發出的資料原樣送回：可能接了迴環插頭、TX與RX短接，或使用了不抑制回顯的半雙工(RS-485)轉換器",
                  "the line sends back what we send: a loopback plug, TX tied to RX, or a half-duplex "
                  "(RS-485) adapter without echo suppression; connect the BMS or use an adapter that "
                  "suppresses the echo");
    case ReplyOutcome::kWriteFailed:
      return Pick(lang, "重新插好串口线后重试", "重新插好串口線後重試", "plug the adapter in again and retry");
    case ReplyOutcome::kStopped:
    case ReplyOutcome::kAnswered: break;
  }
  return "";
}

}  // namespace

const char* CauseKey(const LinkProblem& problem) { return WordsOf(problem).key; }

std::string CauseWords(uint8_t lang, const LinkProblem& problem) {
  const Words words = WordsOf(problem);
  return Pick(lang, words.cause[0], words.cause[1], words.cause[2]);
}

std::string CauseText(uint8_t lang, const LinkProblem& problem) {
  std::string text = CauseWords(lang, problem);
  if (problem.line.fault != LineFault::kNone && !problem.line.systemText.empty())
    text += " (" + problem.line.systemText + ")";
  return text;
}

std::string NextStepText(uint8_t lang, const LinkProblem& problem, int baudRate, HintFor where) {
  if (problem.line.fault != LineFault::kNone) return LineStep(lang, problem.line.fault, where);
  return OutcomeStep(lang, problem.outcome, baudRate, where);
}

std::string ProblemLines(uint8_t lang, const LinkProblem& problem, int baudRate, HintFor where) {
  if (!problem.Known()) return "";
  const std::string step = NextStepText(lang, problem, baudRate, where);
  return CauseText(lang, problem) + (step.empty() ? "" : "\n" + step);
}
