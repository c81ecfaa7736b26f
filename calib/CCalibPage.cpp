#include "calib/CCalibPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/lang.h"
#include "base/port_claim.h"
#include "calib/calib_entries.h"
#include "calib/calib_guard.h"
#include "calib/live_readings.h"
#include "platform/serial_port.h"
#include "ui/CBmsTheme.h"
#include "ui/CKeyGuard.h"
#include "ui/CUiPrompts.h"
#include "ui/CUiText.h"
#include "ui/CWindowPost.h"

namespace {

constexpr int kTimerPeriodMs = 20;
constexpr uint64_t kPortWaitMs = 5000;
constexpr int kRowsPerColumn = 8;
constexpr int kCellColumns = kCalibCells / kRowsPerColumn;
constexpr int kLiveBoxWidth = 62;
constexpr int kEntryBoxWidth = 54;
constexpr int kEntryMaxLength = 8;
static_assert(kCalibCells == kMaxCells && kCalibSensors == kMaxSensors);

QString CellLabel(int k) { return k == 9 ? QString("Cell 9") : QString("Cell%1").arg(k); }

QLineEdit* MakeBox(QWidget* parent, const QString& name, int width, const QValidator* validator) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(name);
  box->setFixedWidth(width);
  box->setAlignment(Qt::AlignCenter);
  if (validator) {
    box->setValidator(validator);
    box->setMaxLength(kEntryMaxLength);
  } else {
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::TabFocus);  // read-only, but a screen reader can still reach it
  }
  return box;
}

QLabel* MakeHeading(QWidget* parent, const char* text) {
  auto* heading = new QLabel(Text(text), parent);
  heading->setAlignment(Qt::AlignCenter);
  heading->setWordWrap(true);
  return heading;
}

}  // namespace

CCalibPage::CCalibPage(const SerialSettings& settings, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      makePort_([] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); }),
      clock_(&SystemClock()) {
  CBmsTheme::ApplyToDialog(this);
  SwallowEscapeAndEnter(this);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(10, 10, 10, 10);
  page->addWidget(BuildCellArea());
  page->addWidget(BuildCurrentRow());
  page->addStretch(1);
  for (int t = 0; t < kTimerCount; ++t) {
    timers_[t] = new QTimer(this);
    timers_[t]->setInterval(kTimerPeriodMs);
    connect(timers_[t], &QTimer::timeout, this, [this, t] { OnTimerTick(static_cast<TimerId>(t)); });
  }
  ShowPageValues();
  NameBoxesForAssistiveTools();
}

CCalibPage::~CCalibPage() {
  for (QTimer* timer : timers_) timer->stop();
  // The worker posts its result to this page: it must have ended first.
  if (SequenceRunning()) JoinCurrentWorker();
}

QPushButton* CCalibPage::MakeButton(const char* name, const char* text, void (CCalibPage::*slot)()) {
  auto* button = new QPushButton(Text(text), this);
  button->setObjectName(name);
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, slot);
  return button;
}

QWidget* CCalibPage::BuildCellArea() {
  cellGroup_ = new QGroupBox(Text("电压温度校准"), this);
  cellGroup_->setObjectName("cellGroup");
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(3);
  grid->setVerticalSpacing(4);
  auto* digits = new QRegularExpressionValidator(QRegularExpression("\\d*"), this);
  auto* signedDigits = new QRegularExpressionValidator(QRegularExpression("[-+]?\\d*"), this);
  auto* decimal = new QRegularExpressionValidator(QRegularExpression("[-+]?\\d*(\\.\\d*)?"), this);

  // Five columns per block of eight cells: label, live, calibration,
  // resistance and a gap; the sensors follow in a block of their own.
  constexpr int kBlockWidth = 5;
  for (int c = 0; c < kCellColumns; ++c) {
    const int col = c * kBlockWidth;
    liveHeadings_[c] = MakeHeading(cellGroup_, "实际值");
    calibHeadings_[c] = MakeHeading(cellGroup_, "校准值");
    resistanceHeadings_[c] = MakeHeading(cellGroup_, "内阻值0.1mR");
    grid->addWidget(liveHeadings_[c], 0, col + 1);
    grid->addWidget(calibHeadings_[c], 0, col + 2);
    grid->addWidget(resistanceHeadings_[c], 0, col + 3);
    grid->setColumnMinimumWidth(col + 4, 12);
  }
  for (int k = 1; k <= kCalibCells; ++k) {
    const int row = (k - 1) % kRowsPerColumn + 1;
    const int col = (k - 1) / kRowsPerColumn * kBlockWidth;
    CellRow& cell = cells_[k - 1];
    cell.label = new QLabel(CellLabel(k), cellGroup_);
    cell.live = MakeBox(cellGroup_, QString("liveCell%1").arg(k), kLiveBoxWidth, nullptr);
    cell.calib = MakeBox(cellGroup_, QString("calibCell%1").arg(k), kEntryBoxWidth, digits);
    cell.resistance = MakeBox(cellGroup_, QString("resistanceCell%1").arg(k), kEntryBoxWidth, signedDigits);
    grid->addWidget(cell.label, row, col);
    grid->addWidget(cell.live, row, col + 1);
    grid->addWidget(cell.calib, row, col + 2);
    grid->addWidget(cell.resistance, row, col + 3);
  }
  const int sensorCol = kCellColumns * kBlockWidth;
  for (int i = 1; i <= kCalibSensors; ++i) {
    SensorRow& sensor = sensors_[i - 1];
    sensor.label = new QLabel(QString("NTC%1").arg(i), cellGroup_);
    sensor.live = MakeBox(cellGroup_, QString("liveNtc%1").arg(i), kLiveBoxWidth, nullptr);
    sensor.calib = MakeBox(cellGroup_, QString("calibNtc%1").arg(i), kLiveBoxWidth, decimal);
    grid->addWidget(sensor.label, i, sensorCol);
    grid->addWidget(sensor.live, i, sensorCol + 1);
    grid->addWidget(sensor.calib, i, sensorCol + 2);
  }

  calibrateButton_ = MakeButton("calibrateButton", "校准电压", &CCalibPage::OnCalibrate);
  readButton_ = MakeButton("readResistanceButton", "读取内阻", &CCalibPage::OnReadResistances);
  writeButton_ = MakeButton("writeResistanceButton", "写入内阻", &CCalibPage::OnWriteResistances);
  activityText_ = new QLabel(cellGroup_);
  activityText_->setObjectName("activityText");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(activityText_, 1);
  for (QPushButton* button : {calibrateButton_, readButton_, writeButton_}) {
    button->setMinimumWidth(110);
    buttons->addWidget(button);
  }

  auto* column = new QVBoxLayout(cellGroup_);
  column->addLayout(grid);
  column->addSpacing(6);
  column->addLayout(buttons);
  return cellGroup_;
}

QWidget* CCalibPage::BuildCurrentRow() {
  currentGroup_ = new QGroupBox(Text("电流校准"), this);
  currentGroup_->setObjectName("currentGroup");
  auto* digits = new QRegularExpressionValidator(QRegularExpression("\\d*"), this);
  liveCurrentLabel_ = new QLabel(Text("实际电流"), currentGroup_);
  liveCurrent_ = MakeBox(currentGroup_, "liveCurrent", 80, nullptr);
  chargeEntry_ = MakeBox(currentGroup_, "chargeEntry", 80, digits);
  dischargeEntry_ = MakeBox(currentGroup_, "dischargeEntry", 80, digits);
  idleButton_ = MakeButton("idleCurrentButton", "静态校准", &CCalibPage::OnIdleCurrent);
  chargeButton_ = MakeButton("chargeCurrentButton", "充电电流校准", &CCalibPage::OnChargeCurrent);
  dischargeButton_ = MakeButton("dischargeCurrentButton", "放电电流校准", &CCalibPage::OnDischargeCurrent);

  auto* row = new QHBoxLayout(currentGroup_);
  const auto addBox = [&](QLineEdit* box, QPushButton* button) {
    row->addWidget(box);
    row->addWidget(new QLabel("mA", currentGroup_));
    row->addWidget(button);
    row->addSpacing(24);
  };
  row->addWidget(liveCurrentLabel_);
  addBox(liveCurrent_, idleButton_);
  addBox(chargeEntry_, chargeButton_);
  addBox(dischargeEntry_, dischargeButton_);
  row->addStretch(1);
  return currentGroup_;
}

void CCalibPage::ApplyLanguage() {
  cellGroup_->setTitle(TrText("电压温度校准", "電壓溫度校準", "Voltage temperature calibration"));
  currentGroup_->setTitle(TrText("电流校准", "電流校準", "Current calibration"));
  liveCurrentLabel_->setText(TrText("实际电流", "實際電流", "Actual current"));
  calibrateButton_->setText(TrText("校准", "校準", "Calibration"));
  idleButton_->setText(TrText("静态电流校准", "靜態電流校準", "IDLE current"));
  chargeButton_->setText(TrText("充电电流校准", "充電電流校準", "CHG current"));
  dischargeButton_->setText(TrText("放电电流校准", "放電電流校準", "DSG current"));
  readButton_->setText(TrText("读取内阻", "讀取內阻", "Read resistances"));
  writeButton_->setText(TrText("写入内阻", "寫入內阻", "Write resistances"));
  for (int c = 0; c < kCellColumns; ++c) {
    liveHeadings_[c]->setText(TrText("实际值", "實際值", "Actual"));
    calibHeadings_[c]->setText(TrText("校准值", "校準值", "Calib"));
    resistanceHeadings_[c]->setText(TrText("内阻值0.1mR", "內阻值0.1mR", "Int Res0.1mR"));
  }
  ShowActivity();
  NameBoxesForAssistiveTools();
}

// Every box is named by its row and its column heading ("Cell5 校准值"),
// in the language the headings show.
void CCalibPage::NameBoxesForAssistiveTools() {
  const QString live = liveHeadings_[0]->text();
  const QString calib = calibHeadings_[0]->text();
  const QString resistance = resistanceHeadings_[0]->text();
  for (int k = 1; k <= kCalibCells; ++k) {
    const CellRow& cell = cells_[k - 1];
    const QString name = QString("Cell%1 ").arg(k);
    cell.live->setAccessibleName(name + live);
    cell.calib->setAccessibleName(name + calib);
    cell.resistance->setAccessibleName(name + resistance);
  }
  for (int i = 1; i <= kCalibSensors; ++i) {
    const QString name = QString("NTC%1 ").arg(i);
    sensors_[i - 1].live->setAccessibleName(name + live);
    sensors_[i - 1].calib->setAccessibleName(name + calib);
  }
  liveCurrent_->setAccessibleName(liveCurrentLabel_->text());
  chargeEntry_->setAccessibleName(TrText("充电电流校准", "充電電流校準", "CHG current"));
  dischargeEntry_->setAccessibleName(TrText("放电电流校准", "放電電流校準", "DSG current"));
}

void CCalibPage::ShowLiveReadings(const PackStatus& status) {
  const LiveReadingTexts texts = FormatLiveReadings(status);
  for (int k = 0; k < kCalibCells; ++k) cells_[k].live->setText(QString::fromStdString(texts.cells[k]));
  for (int i = 0; i < kCalibSensors; ++i) sensors_[i].live->setText(QString::fromStdString(texts.sensors[i]));
  liveCurrent_->setText(QString::fromStdString(texts.currentMa));
  liveCellCount_ = status.cellCount;
}

void CCalibPage::SetLineFactory(LineFactory makePort) { makePort_ = std::move(makePort); }

void CCalibPage::SetClock(Clock& clock) { clock_ = &clock; }

// --- Buttons -----------------------------------------------------------------

void CCalibPage::OnCalibrate() {
  if (!TakeEntries() || !TakeTemperatureEntries()) return;
  pendingCommand_ = CalibCommand::kCellsAndTemperatures;
  StartTimer(kCalibTimer);
}

void CCalibPage::OnIdleCurrent() {
  if (!CurrentSuits(CalibCommand::kIdleCurrent, 0)) return;
  pendingCommand_ = CalibCommand::kIdleCurrent;
  StartTimer(kCalibTimer);
}

void CCalibPage::OnChargeCurrent() {
  if (!TakeEntries() || !CurrentSuits(CalibCommand::kChargeCurrent, chargeCalibMa_)) return;
  pendingCommand_ = CalibCommand::kChargeCurrent;
  StartTimer(kCalibTimer);
}

void CCalibPage::OnDischargeCurrent() {
  if (!TakeEntries() || !CurrentSuits(CalibCommand::kDischargeCurrent, dischargeCalibMa_)) return;
  pendingCommand_ = CalibCommand::kDischargeCurrent;
  StartTimer(kCalibTimer);
}

// The live current box holds the last good reading; it stays empty until
// the first poll.  A refusal is shown; a doubtful current is put to the
// technician, and only Yes goes ahead.
bool CCalibPage::CurrentSuits(CalibCommand command, uint32_t valueMa) {
  const QString liveText = liveCurrent_->text();
  const std::optional<int> liveMa =
      liveText.isEmpty() ? std::nullopt : std::optional<int>(ParseLiveCurrent(liveText.toStdString()));
  const CurrentCheck check = CheckCurrentCalibration(command, valueMa, liveMa);
  if (check.refusal != CurrentRefusal::kNone) {
    ShowMessage(RefusalMessage(check.refusal, UiLanguage));
    return false;
  }
  if (check.finding == CurrentCheck::Finding::kNone) return true;
  QString text = Text(CurrentFindingText(check, command, valueMa, UiLanguage).c_str()) + TrText("。", "。", ".");
  if (check.finding == CurrentCheck::Finding::kNoReading)
    text += TrText("请先按“开始”读取电池包。", "請先按「開始」讀取電池包。", " Press Start to read the pack first.");
  text += TrText("\n\n仍要校准吗？", "\n\n仍要校準嗎？", "\n\nCalibrate anyway?");
  return UiPrompts().Message(this, TrText("确认", "確認", "Confirm"), text, CUiPrompts::Icon::Warning,
                             CUiPrompts::Buttons::YesNo) == CUiPrompts::Answer::Yes;
}

void CCalibPage::OnReadResistances() { StartTimer(kReadTimer); }

void CCalibPage::OnWriteResistances() { StartTimer(kWriteTimer); }

// A press restarts the port wait of every timer that is waiting.
void CCalibPage::StartTimer(TimerId timer) {
  commandStartTick_ = clock_->TickMs();
  timers_[timer]->start();
}

void CCalibPage::OnTimerTick(TimerId timer) {
  // A sequence of this page is still on the line: the others wait their turn.
  if (SequenceRunning()) return;
  claim_ = PortClaim::TryTake();
  if (!claim_) {
    if (clock_->TickMs() - commandStartTick_ > kPortWaitMs) {
      timers_[timer]->stop();
      ShowMessage(PortOccupiedMessage(UiLanguage));
    }
    return;
  }
  timers_[timer]->stop();
  switch (timer) {
    case kCalibTimer: StartCalibration(); break;
    case kReadTimer: StartResistanceRead(); break;
    case kWriteTimer: StartResistanceWrite(); break;
    case kTimerCount: break;
  }
  // A command that stopped at its entries started nothing: the line is free.
  claim_.Release();
}

// --- Entries -----------------------------------------------------------------

bool CCalibPage::TakeEntries() {
  auto cellMv = cellCalibMv_;
  uint32_t chargeMa = chargeCalibMa_;
  uint32_t dischargeMa = dischargeCalibMa_;
  ResistanceTable resistance = cellResistance_;
  const auto take = [this](QLineEdit* box, EntryRange range, auto& value) {
    const std::optional<int64_t> number = ParseEntryNumber(box->text().toStdString(), range);
    if (!number) {
      RefuseEntry(
          box, TrText("%1：“%2”不是%3到%4之间的整数，请改正后重试。", "%1：「%2」不是%3到%4之間的整數，請改正後重試。",
                      "%1: \"%2\" is not a whole number from %3 to %4. Please correct it and try again.")
                   .arg(box->accessibleName(), box->text())
                   .arg(range.min)
                   .arg(range.max));
      return false;
    }
    value = static_cast<std::remove_reference_t<decltype(value)>>(*number);
    return true;
  };
  for (int k = 0; k < kCalibCells; ++k)
    if (!take(cells_[k].calib, kCellEntryRange, cellMv[k])) return false;
  if (!take(chargeEntry_, kCurrentEntryRange, chargeMa)) return false;
  if (!take(dischargeEntry_, kCurrentEntryRange, dischargeMa)) return false;
  for (int k = 0; k < kCalibCells; ++k)
    if (!take(cells_[k].resistance, kResistanceEntryRange, resistance[k])) return false;
  cellCalibMv_ = cellMv;
  chargeCalibMa_ = chargeMa;
  dischargeCalibMa_ = dischargeMa;
  cellResistance_ = resistance;
  return true;
}

bool CCalibPage::TakeTemperatureEntries() {
  static const QRegularExpression digit("\\d");
  std::array<std::optional<int32_t>, kCalibSensors> tenths{};
  for (int i = 0; i < kCalibSensors; ++i) {
    QLineEdit* box = sensors_[i].calib;
    tenths[i] = ParseTemperatureEntry(box->text().toStdString());
    if (!tenths[i]) continue;  // empty: this sensor is not written
    if (!box->text().contains(digit) || !TemperatureFitsRegister(*tenths[i])) {
      RefuseEntry(box, TrText("%1：“%2”不是-273.1到6280.4℃之间的温度，请改正后重试。",
                              "%1：「%2」不是-273.1到6280.4℃之間的溫度，請改正後重試。",
                              "%1: \"%2\" is not a temperature from -273.1 to 6280.4 °C. Please correct it and "
                              "try again.")
                           .arg(box->accessibleName(), box->text()));
      return false;
    }
  }
  ntcCalibTenths_ = tenths;
  return true;
}

void CCalibPage::RefuseEntry(QLineEdit* box, const QString& text) {
  UiPrompts().Message(this, TrText("错误", "錯誤", "ERROR"), text, CUiPrompts::Icon::Error);
  box->setFocus();
  box->selectAll();
}

void CCalibPage::ShowPageValues() {
  for (int k = 0; k < kCalibCells; ++k) {
    cells_[k].calib->setText(QString::number(cellCalibMv_[k]));
    cells_[k].resistance->setText(QString::number(cellResistance_[k]));
  }
  chargeEntry_->setText(QString::number(chargeCalibMa_));
  dischargeEntry_->setText(QString::number(dischargeCalibMa_));
}

// --- Sequences ---------------------------------------------------------------

void CCalibPage::StartCalibration() {
  CalibRequest request;
  request.command = pendingCommand_;
  request.cellMv = cellCalibMv_;
  request.ntcTenths = ntcCalibTenths_;
  request.chargeMa = chargeCalibMa_;
  request.dischargeMa = dischargeCalibMa_;
  StartSequence(Activity::kCalibrating, [request](SerialLine& line, const SerialSettings& settings) -> Finish {
    const CalibResult result = RunCalibration(line, settings, request);
    return [result](CCalibPage& page, const LinkProblem& problem) {
      page.ShowMessage(CalibResultMessage(result, UiLanguage), problem);
    };
  });
}

void CCalibPage::StartResistanceRead() {
  StartSequence(Activity::kReading,
                [cells = cellResistance_](SerialLine& line, const SerialSettings& settings) mutable -> Finish {
                  const ResistanceOutcome outcome = ReadResistances(line, settings, cells);
                  return [outcome, cells](CCalibPage& page, const LinkProblem& problem) {
                    if (outcome == ResistanceOutcome::kDone) {
                      // Only the pack's own cells take what was read; with no
                      // live reading yet, every cell of the table does.
                      const int count = page.liveCellCount_ > 0 ? std::min<int>(page.liveCellCount_, kResistanceCells)
                                                                : kResistanceCells;
                      std::copy_n(cells.begin(), count, page.cellResistance_.begin());
                      page.ShowPageValues();
                    }
                    page.ShowMessage(ReadResistancesMessage(outcome, UiLanguage), problem);
                  };
                });
}

void CCalibPage::StartResistanceWrite() {
  if (!TakeEntries()) return;
  ShowPageValues();
  StartSequence(Activity::kWriting,
                [cells = cellResistance_](SerialLine& line, const SerialSettings& settings) -> Finish {
                  const ResistanceOutcome outcome = WriteResistances(line, settings, cells);
                  return [outcome](CCalibPage& page, const LinkProblem& problem) {
                    page.ShowMessage(WriteResistancesMessage(outcome, UiLanguage), problem);
                  };
                });
}

// Runs `sequence` on the current-worker thread with the claim the timer
// took and a line and settings of its own; the sequence closes the line and
// the claim is released before its Finish comes back to this thread.
void CCalibPage::StartSequence(Activity activity, Sequence sequence) {
  auto line = std::make_shared<FailureKeepingLine>(makePort_());
  running_ = activity;
  ShowActivity();
  auto finished = OnWindowThread(this, [](CCalibPage& page, const Finish& finish, const LinkProblem& problem) {
    page.EndSequence(finish, problem);
  });
  StartCurrentWorker(std::move(claim_),
                     [line, settings = settings_, sequence = std::move(sequence), finished](PortClaim& held) {
                       Finish finish = sequence(*line, settings);
                       const LinkProblem problem = line->LastFailure();
                       held.Release();
                       finished(finish, problem);
                     });
}

void CCalibPage::EndSequence(const Finish& finish, const LinkProblem& problem) {
  running_ = Activity::kNone;
  ShowActivity();
  finish(*this, problem);
}

void CCalibPage::ShowActivity() {
  const bool idle = running_ == Activity::kNone;
  for (QPushButton* button :
       {calibrateButton_, idleButton_, chargeButton_, dischargeButton_, readButton_, writeButton_})
    button->setEnabled(idle);
  switch (running_) {
    case Activity::kNone: activityText_->clear(); break;
    case Activity::kCalibrating: activityText_->setText(TrText("校准中…", "校準中…", "Calibrating…")); break;
    case Activity::kReading:
      activityText_->setText(TrText("读取内阻中…", "讀取內阻中…", "Reading the internal resistances…"));
      break;
    case Activity::kWriting:
      activityText_->setText(TrText("写入内阻中…", "寫入內阻中…", "Writing the internal resistances…"));
      break;
  }
}

void CCalibPage::ShowMessage(const CalibMessage& message, const LinkProblem& problem) {
  // Only a failure is explained: a sequence can end well after a retried step.
  const QString text =
      message.isError ? WithProblem(Text(message.text), problem, settings_.baudRate) : Text(message.text);
  UiPrompts().Message(this, Text(message.caption), text,
                      message.isError ? CUiPrompts::Icon::Error : CUiPrompts::Icon::Information);
}
