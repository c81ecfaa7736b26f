#include "params/param_workers.h"

#include <cstdio>

#include "base/configured_line.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "base/problem_text.h"
#include "link/transactions.h"

std::atomic<bool> WriteCompleted{false};

namespace {

constexpr uint32_t kStepPauseMs = 10;  // the write's own pause before each register
constexpr uint32_t kSettleMs = 500;    // the write's wait after the exit code

// The step counter that drives the progress bar.
class Steps {
 public:
  explicit Steps(const ParamProgress& progress) : progress_(progress) {}
  void Set(int step) {
    step_ = step;
    if (progress_) progress_(step_);
  }
  void Advance() { Set(step_ + 1); }

 private:
  const ParamProgress& progress_;
  int step_ = 0;
};

// The progress step of each mandatory register, the same for read and write.
int MandatoryStep(int reg) { return reg - kFirstMandatoryRegister + 1; }

// The optional registers in the order they go over the line, with the
// progress step shown before each (0: none of its own).  The read and the
// write count their steps differently, as the window always has.
struct OptionalStep {
  uint8_t reg;
  int readStep;
  int writeStep;
};
constexpr OptionalStep kOptionalSteps[] = {
    {kGpsOffVoltageRegister, 49, 50},     {kGpsOffDelayRegister, 50, 51},       {kCapacityTableRegister, 51, 52},
    {kCapacityTableRegister + 1, 52, 53}, {kCapacityTableRegister + 2, 53, 54}, {kCapacityTableRegister + 3, 54, 55},
    {kCapacityTableRegister + 4, 55, 56}, {kCapacityTableRegister + 5, 56, 57}, {kBalanceCurrentRegister, 0, 58},
};
static_assert(kCapacityTableRegister + 6 == kBalanceCurrentRegister);

// Transfers the optional registers; their failures are ignored, except that
// a BMS refusing the capacity table's first register is not sent (or asked
// for) the rest of the table nor the balance current.  `before` is called
// with each register's step.  False when the capacity table was refused.
template <typename Before, typename Transfer>
bool EachOptional(int OptionalStep::*step, Before before, Transfer transfer) {
  for (const OptionalStep& s : kOptionalSteps) {
    if (s.*step != 0) before(s.*step);
    if (!transfer(s.reg) && s.reg == kCapacityTableRegister) return false;
  }
  return true;
}

// The mandatory and optional registers and the four blocks.  False on a mandatory failure.
bool ReadAll(ByteLink& line, ParamSet& params, Steps& steps) {
  for (int reg = kFirstMandatoryRegister; reg <= kLastMandatoryRegister; ++reg) {
    steps.Set(MandatoryStep(reg));
    uint16_t value = 0;
    if (!ReadWord(line, static_cast<uint8_t>(reg), value)) return false;
    StoreRegisterWord(params, static_cast<uint8_t>(reg), value);
  }
  // A failed optional register leaves its field at 0.
  EachOptional(
      &OptionalStep::readStep, [&](int step) { steps.Set(step); },
      [&](uint8_t reg) {
        uint16_t value = 0;
        const bool ok = ReadWord(line, reg, value);
        if (ok) StoreRegisterWord(params, reg, value);
        return ok;
      });
  BlockBuffer block{};
  auto payload = [&block] { return std::span<const uint8_t>(block).subspan(1, block[0]); };
  const uint8_t textRegisters[] = {kManufacturerRegister, kDeviceNameRegister, kBarCodeRegister};
  std::string* texts[] = {&params.ManufacturerName, &params.DeviceName, &params.BarCode};
  for (size_t i = 0; i < std::size(textRegisters); ++i) {
    steps.Advance();
    if (!ReadBlock(line, textRegisters[i], block)) return false;
    *texts[i] = TextFromPayload(payload());
  }
  steps.Advance();
  if (!ReadBlock(line, kProtectionCountRegister, block)) return false;
  CountersFromPayload(payload(), params.ProtectionCounts);
  steps.Advance();
  return true;
}

// WriteBlock's buffer for a payload: the frame's data count, then the payload.
std::vector<uint8_t> BlockRequest(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> request{static_cast<uint8_t>(payload.size())};
  request.insert(request.end(), payload.begin(), payload.end());
  return request;
}

// The mandatory and optional registers, the three texts and the exit code.  False on a mandatory failure.
bool WriteAll(ByteLink& line, const ParamSet& params, Steps& steps, ParamWriteReport& report) {
  Clock& clock = line.LinkClock();
  auto write = [&](int reg) {
    const bool ok = WriteWord(line, static_cast<uint8_t>(reg), RegisterWord(params, static_cast<uint8_t>(reg)));
    if (ok) ++report.registersWritten;
    return ok;
  };
  auto mandatory = [&](int reg, bool ok) {
    if (!ok) report.failedRegister = reg;
    return ok;
  };
  // Each register is preceded by the write's own pause and its step.
  auto next = [&](int step) {
    Pause(clock, kStepPauseMs);
    steps.Set(step);
  };
  for (int reg = kFirstMandatoryRegister; reg <= kLastMandatoryRegister; ++reg) {
    next(MandatoryStep(reg));
    if (!mandatory(reg, write(reg))) return false;
  }
  next(49);
  if (EachOptional(&OptionalStep::writeStep, next, write)) next(59);
  const std::string* texts[] = {&params.ManufacturerName, &params.DeviceName, &params.BarCode};
  const uint8_t textRegisters[] = {kManufacturerRegister, kDeviceNameRegister, kBarCodeRegister};
  for (size_t i = 0; i < std::size(texts); ++i) {
    if (i > 0) {
      Pause(clock, kStepPauseMs);
      steps.Advance();
    }
    const bool ok = WriteBlock(line, textRegisters[i], BlockRequest(TextPayload(*texts[i])));
    if (!mandatory(textRegisters[i], ok)) return false;
    ++report.registersWritten;
  }
  steps.Advance();
  Pause(clock, kStepPauseMs);
  report.exitCodeSent = true;
  report.exitCodeConfirmed = ExitFactoryMode(line, params.FactoryFlag ? kExitFactory : kExitApply);
  if (!mandatory(0x01, report.exitCodeConfirmed)) return false;
  Pause(clock, kSettleMs);
  steps.Set(kParamProgressMax);
  return true;
}

}  // namespace

bool ChipCheck(ByteLink& line, uint8_t afe, int* reported) {
  int ignored = kAfeNotReported;
  int& named = reported ? *reported : ignored;
  named = kAfeNotReported;
  uint16_t code = 0;
  if (ReadWord(line, 0x00, code) || (afe != 0 && ReadWord(line, 0x00, code))) {
    named = code;
    return code == afe;
  }
  return afe == 0;
}

const char* ChipMismatchHeading(uint8_t lang) {
  return Pick(lang, "芯片选择不对！请重试", "晶片選擇不對！請重試", "Wrong AFE chip family chosen! Please try again");
}

std::string ChipMismatchCause(uint8_t lang, int reportedAfe, HintFor where) {
  const bool cli = where == HintFor::kCommandLine;
  if (reportedAfe >= 0 && reportedAfe < kAfeTypeCount) {
    const uint8_t afe = static_cast<uint8_t>(reportedAfe);
    const std::string family = std::to_string(afe) + " (" + AfeName(afe) + ")";
    return Pick(lang, "BMS报告的芯片类型是 ", "BMS報告的晶片類型是 ", "the BMS reports AFE family ") + family +
           (cli ? Pick(lang, "，请用 --afe ", "，請用 --afe ", "; use --afe ") + std::to_string(afe)
                : Pick(lang, "，请选择 ", "，請選擇 ", "; choose ") + std::string(AfeName(afe)));
  }
  if (reportedAfe >= 0) {
    return Pick(lang, "BMS报告了未知的芯片类型代码 ", "BMS報告了未知的晶片類型代碼 ",
                "the BMS reports an unknown AFE family code ") +
           std::to_string(reportedAfe);
  }
  return std::string(Pick(lang, "BMS没有报告芯片类型(寄存器0x00无应答)；不报告类型的BMS请",
                          "BMS沒有報告晶片類型(暫存器0x00無應答)；不報告類型的BMS請",
                          "the BMS does not report its AFE family (no answer to register 0x00); for such a BMS ")) +
         (cli ? Pick(lang, "用 --afe 0", "用 --afe 0", "use --afe 0")
              : Pick(lang, "选择 ", "選擇 ", "choose ") + std::string(AfeName(0)));
}

ParamJobResult ReadParamsWorker(SerialLine& line, const SerialSettings& settings, uint8_t afe, ParamSet& params,
                                const ParamProgress& progress, int* reportedAfe) {
  if (!OpenConfiguredLine(line, settings, LineUse::kParameters)) return ParamJobResult::kPortFailed;
  params = ParamSet{};
  Steps steps(progress);
  ParamJobResult result = ParamJobResult::kFailed;
  if (!ChipCheck(line, afe, reportedAfe)) {
    result = ParamJobResult::kChipMismatch;
  } else if (EnterFactoryMode(line) && ReadAll(line, params, steps)) {
    result = ParamJobResult::kSuccess;
  }
  // A read always leaves factory mode without re-initialising, whatever failed.
  ExitFactoryMode(line, kExitKeep);
  steps.Advance();
  line.Close();
  return result;
}

ParamJobResult WriteParamsWorker(SerialLine& line, const SerialSettings& settings, uint8_t afe, const ParamSet& params,
                                 const ParamProgress& progress, ParamWriteReport* report, int* reportedAfe) {
  ParamWriteReport ignored;
  ParamWriteReport& done = report ? *report : ignored;
  done = {};
  if (!OpenConfiguredLine(line, settings, LineUse::kParameters)) return ParamJobResult::kPortFailed;
  Steps steps(progress);
  ParamJobResult result = ParamJobResult::kFailed;
  if (!ChipCheck(line, afe, reportedAfe)) {
    result = ParamJobResult::kChipMismatch;
  } else if (!EnterFactoryMode(line)) {
    done.failedRegister = 0x00;
  } else if (WriteAll(line, params, steps, done)) {
    result = ParamJobResult::kSuccess;
    WriteCompleted.store(true, std::memory_order_release);
  }
  line.Close();
  return result;
}

std::string DescribeWriteReport(const ParamWriteReport& report, uint8_t lang) {
  char failed[16] = "";
  if (report.failedRegister >= 0) std::snprintf(failed, sizeof failed, "0x%02X", report.failedRegister);
  std::string text =
      std::to_string(report.registersWritten) + Pick(lang, " 个寄存器已写入", " 個暫存器已寫入", " registers written");
  if (report.failedRegister == 0x00) {
    text = Pick(lang, "BMS 拒绝进入工厂模式，未写入任何寄存器", "BMS 拒絕進入工廠模式，未寫入任何暫存器",
                "the BMS refused factory mode; no register was written");
  } else if (report.failedRegister == 0x01) {
    // The exit code was the register that failed: it went out unconfirmed.
  } else if (*failed) {
    text += Pick(lang, "，寄存器 ", ", 暫存器 ", ", register ") + std::string(failed) +
            Pick(lang, " 写入失败", " 寫入失敗", " failed");
  }
  if (!report.exitCodeSent) {
    return text + Pick(lang, "；未发送退出码，BMS 可能仍处于工厂模式", "；未發送退出碼，BMS 可能仍處於工廠模式",
                       "; the exit code was not sent, so the BMS may still be in factory mode");
  }
  if (!report.exitCodeConfirmed) {
    return text + Pick(lang, "；退出码已发送但 BMS 未确认", "；退出碼已發送但 BMS 未確認",
                       "; the exit code was sent but the BMS did not confirm it");
  }
  return text + Pick(lang, "；退出码已发送并确认", "；退出碼已發送並確認", "; the exit code was sent and confirmed");
}

bool StartReadParamsWorker(ParamJob job,
                           std::function<void(ParamJobResult, const ParamSet&, const ParamFailure&)> done) {
  PortClaim claim = PortClaim::TryTake();
  if (!claim) return false;
  StartCurrentWorker(std::move(claim), [job = std::move(job), done = std::move(done)](PortClaim& held) {
    ParamSet params;
    ParamJobResult result;
    ParamFailure failure;
    {
      FailureKeepingLine line(job.makePort());
      result = ReadParamsWorker(line, job.settings, job.afe, params, job.progress, &failure.reportedAfe);
      if (result != ParamJobResult::kSuccess) failure.problem = line.LastFailure();
    }
    held.Release();
    if (done) done(result, params, failure);
  });
  return true;
}

bool StartWriteParamsWorker(ParamJob job, ParamSet params,
                            std::function<void(ParamJobResult, const ParamWriteReport&, const ParamFailure&)> done) {
  PortClaim claim = PortClaim::TryTake();
  if (!claim) return false;
  StartCurrentWorker(
      std::move(claim), [job = std::move(job), params = std::move(params), done = std::move(done)](PortClaim& held) {
        ParamJobResult result;
        ParamWriteReport report;
        ParamFailure failure;
        {
          FailureKeepingLine line(job.makePort());
          result = WriteParamsWorker(line, job.settings, job.afe, params, job.progress, &report, &failure.reportedAfe);
          if (result != ParamJobResult::kSuccess) failure.problem = line.LastFailure();
        }
        held.Release();
        if (done) done(result, report, failure);
      });
  return true;
}
