#include "calib/resistance.h"

#include "base/lang.h"
#include "link/transactions.h"

namespace {

constexpr uint8_t kResistanceRegister = 0xF6;

// Opens, runs `exchange` and closes, whatever happened.
template <typename Exchange>
ResistanceOutcome OnCalibLine(SerialLine& line, const SerialSettings& settings, Exchange exchange) {
  if (!OpenCalibLine(line, settings)) {
    CloseCalibLine(line);
    return ResistanceOutcome::kOpenFailed;
  }
  const bool ok = exchange();
  CloseCalibLine(line);
  return ok ? ResistanceOutcome::kDone : ResistanceOutcome::kFailed;
}

struct Wording {
  const char* simplified;
  const char* traditional;
  const char* english;
};

CalibMessage Outcome(ResistanceOutcome outcome, uint8_t lang, const Wording& done, const Wording& failed) {
  if (outcome == ResistanceOutcome::kOpenFailed) return OpenFailedMessage(lang);
  const Wording& w = outcome == ResistanceOutcome::kDone ? done : failed;
  return {"Prompt", Pick(lang, w.simplified, w.traditional, w.english), false};
}

}  // namespace

std::array<uint8_t, 1 + 2 * kResistanceWireCells> EncodeResistanceBlock(const ResistanceTable& cells) {
  std::array<uint8_t, 1 + 2 * kResistanceWireCells> payload{};
  payload[0] = 2 * kResistanceWireCells;
  for (int k = 0; k < kResistanceWireCells; ++k) {
    const auto value = static_cast<uint16_t>(cells[k]);
    payload[1 + 2 * k] = static_cast<uint8_t>(value >> 8);
    payload[2 + 2 * k] = static_cast<uint8_t>(value & 0xFF);
  }
  return payload;
}

int DecodeResistanceBlock(std::span<const uint8_t> data, ResistanceTable& cells) {
  int stored = 0;
  for (int k = 0; k < kResistanceWireCells && 2 * k + 1 < static_cast<int>(data.size()); ++k, ++stored)
    cells[k] = static_cast<int16_t>(data[2 * k] << 8 | data[2 * k + 1]);
  return stored;
}

ResistanceOutcome ReadResistances(SerialLine& line, const SerialSettings& settings, ResistanceTable& cells,
                                  int* received) {
  return OnCalibLine(line, settings, [&] {
    BlockBuffer block{};
    if (!ReadBlock(line, kResistanceRegister, block)) return false;
    const int stored = DecodeResistanceBlock(std::span<const uint8_t>(block).subspan(1, block[0]), cells);
    if (received) *received = stored;
    return true;
  });
}

ResistanceOutcome WriteResistances(SerialLine& line, const SerialSettings& settings, const ResistanceTable& cells) {
  return OnCalibLine(line, settings, [&] {
    const auto payload = EncodeResistanceBlock(cells);
    return WriteBlock(line, kResistanceRegister, payload);
  });
}

CalibMessage ReadResistancesMessage(ResistanceOutcome outcome, uint8_t lang) {
  return Outcome(
      outcome, lang, {"读取内阻成功", "讀取內阻成功", "Internal resistances read"},
      {"读取内阻失败，请重试", "讀取內阻失敗，請重試", "Reading the internal resistances failed. Please try again!"});
}

CalibMessage WriteResistancesMessage(ResistanceOutcome outcome, uint8_t lang) {
  return Outcome(
      outcome, lang, {"写入内阻成功", "寫入內阻成功", "Internal resistances written"},
      {"写入内阻失败，请重试", "寫入內阻失敗，請重試", "Writing the internal resistances failed. Please try again!"});
}
