#include "params/CParamPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/afe_type.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "params/CParamWriteDlg.h"
#include "params/param_check.h"
#include "params/param_file.h"
#include "params/param_workers.h"
#include "platform/gbk.h"
#include "platform/serial_port.h"
#include "ui/CBmsTheme.h"
#include "ui/CKeyGuard.h"
#include "ui/CUiPrompts.h"
#include "ui/CUiText.h"
#include "ui/CWindowPost.h"

namespace {

constexpr int kPortPollMs = 20;
constexpr int kEditWidth = 56;
constexpr int kTextEditWidth = 130;

const Wording kPortBusy{"通讯口被暂用，稍后在重试！", "通訊口被暫用，稍後在重試！",
                        "The communication port is temporary, try again later in the!"};
const Wording kReadError{"读取参数错误！请重试", "讀取參數錯誤！請重試", "Error reading parameter! Please Try Again"};
const Wording kEmptyDeviceName{"设备名称的内容不能为空\n请确认！", "設備名稱的內容不能為空\n請確認!",
                               "The Deceive name of the device cannot be empty. \n, please confirm!"};
const Wording kOpenFileError{"打开文件错误", "打開文件錯誤", "Opening file error"};
const Wording kWrongFileType{"文件类型不对，请重试!", "檔案類型不對，請重試!",
                             "The file type is incorrect. Please try again!"};
const char kFileFilter[] = "Data files(*.fig);;All files(*.*)";

// Object names: the field for most controls, the caption for the bits.
QString ControlName(const ViewItem& item) {
  static const char* const kHardwareNames[] = {"HardOcThreshold", "HardOcDelay", "HardScThreshold",
                                               "HardScDelay",     "HardOvDelay", "HardUvDelay"};
  switch (item.kind) {
    case ViewKind::kHardware: return kHardwareNames[item.index];
    case ViewKind::kBit: return item.label.english;
    case ViewKind::kDoubled: return "OC2SC2";
    case ViewKind::kCounter: return QString("ProtectionCount%1").arg(item.index);
    default: return item.field;
  }
}

bool Digits(ViewKind kind) {
  return kind == ViewKind::kNumber || kind == ViewKind::kTens || kind == ViewKind::kCelsius ||
         kind == ViewKind::kDischargeMa;
}

bool IsField(const ViewItem& item, std::string_view field) { return item.field && item.field == field; }

// Cycle count and serial number take any typing and are checked on collect.
bool FreeTyping(const ViewItem& item) { return IsField(item, "CycleCount") || IsField(item, "SerialNumber"); }

QLineEdit* NumberEdit(QWidget* parent, const char* pattern) {
  auto* edit = new QLineEdit(parent);
  edit->setFixedWidth(kEditWidth);
  if (pattern) edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
  return edit;
}

void FillCombo(QComboBox* combo, const std::vector<std::string>& items) {
  combo->clear();
  for (const std::string& item : items) combo->addItem(QString::fromStdString(item));
}

QLabel* UnitLabel(const char* unit, QWidget* parent) { return new QLabel(Text(unit), parent); }

}  // namespace

CParamPage::CParamPage(QWidget* parent) : QWidget(parent) {
  CBmsTheme::ApplyToDialog(this);
  SwallowEscapeAndEnter(this);
  makePort_ = [] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); };
  BuildPage();

  // The values of a new page: today's date, the page's own defaults.
  const QDate today = QDate::currentDate();
  ShowParamSet(InitialParamSet(AfeType.load(), {today.year(), today.month(), today.day()}));
  const std::span<const ViewItem> items = ParamViewItems();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == ViewKind::kCounter) static_cast<QLineEdit*>(controls_[i])->clear();
  SetCaptions();

  portTimer_ = new QTimer(this);
  portTimer_->setInterval(kPortPollMs);
  connect(portTimer_, &QTimer::timeout, this, &CParamPage::OnPortTick);
}

CParamPage::~CParamPage() {
  // The worker reports to this page: it must have ended first.
  if (reading_) JoinCurrentWorker();
}

CParamWriteDlg* CParamPage::WriteDialog() const { return writeDialog_.data(); }

void CParamPage::SetLineSource(SettingsSource settings, LineFactory makePort) {
  settings_ = std::move(settings);
  if (makePort) makePort_ = std::move(makePort);
}

// ----- building -------------------------------------------------------------------------

void CParamPage::BuildPage() {
  const std::span<const ViewItem> items = ParamViewItems();
  controls_.assign(items.size(), nullptr);

  auto* content = new QWidget;
  auto* columns = new QHBoxLayout(content);
  columns->setContentsMargins(4, 4, 4, 4);
  // Three columns of groups, the actions under the last one and the read
  // progress as a thin bar at the right edge.
  const std::vector<std::vector<int>> layout = {{kGroupBasic, kGroupAdvanced, kGroupNtc},
                                                {kGroupOther, kGroupBalance, kGroupFunction},
                                                {kGroupCapacity, kGroupCounts}};
  for (const std::vector<int>& column : layout) {
    auto* stack = new QVBoxLayout;
    for (int group : column) stack->addWidget(BuildGroup(group));
    if (&column == &layout.back()) stack->addWidget(BuildActions());
    stack->addStretch(1);
    columns->addLayout(stack);
  }
  readProgress_ = new QProgressBar(content);
  readProgress_->setObjectName("readProgress");
  readProgress_->setOrientation(Qt::Vertical);
  readProgress_->setRange(0, kParamProgressMax);
  readProgress_->setValue(0);
  readProgress_->setTextVisible(false);
  readProgress_->setFixedWidth(14);
  columns->addWidget(readProgress_);
  columns->addStretch(1);

  // Where the window is too small, the page scrolls rather than squeezing
  // controls below their text.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("paramScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);
}

QWidget* CParamPage::BuildControl(size_t index, QWidget* parent) {
  const ViewItem& item = ParamViewItems()[index];
  QWidget* control = nullptr;
  switch (item.kind) {
    case ViewKind::kHardware:
    case ViewKind::kCellCount:
    case ViewKind::kScRelease: {
      auto* combo = new QComboBox(parent);
      combo->setMinimumWidth(kEditWidth);
      if (item.kind == ViewKind::kHardware) hardwareCombos_[item.index] = combo;
      if (item.kind == ViewKind::kCellCount) FillCombo(combo, PackNumList());
      if (item.kind == ViewKind::kScRelease) FillCombo(combo, ScReleaseList());
      control = combo;
      break;
    }
    case ViewKind::kBit:
    case ViewKind::kDoubled: {
      QString caption = Text(item.label.english);
      control = new QCheckBox(caption.replace("&", "&&"), parent);
      break;
    }
    case ViewKind::kText: {
      auto* edit = new QLineEdit(parent);
      edit->setMinimumWidth(kTextEditWidth);
      control = edit;
      break;
    }
    case ViewKind::kCounter: {
      auto* edit = NumberEdit(parent, nullptr);
      edit->setReadOnly(true);
      control = edit;
      break;
    }
    case ViewKind::kTenths: {
      auto* edit = NumberEdit(parent, nullptr);
      if (IsField(item, "SenseResistor")) {
        senseEdit_ = edit;
        connect(edit, &QLineEdit::textChanged, this, &CParamPage::OnSenseResistorEdited);
      }
      control = edit;
      break;
    }
    case ViewKind::kDate: {
      // Year, month and day in three edits of their own.
      auto* date = new QWidget(parent);
      auto* parts = new QHBoxLayout(date);
      parts->setContentsMargins(0, 0, 0, 0);
      const char* const names[] = {"ManufactureYear", "ManufactureMonth", "ManufactureDay"};
      for (int p = 0; p < 3; ++p) {
        dateEdits_[p] = NumberEdit(date, p == kDateYear ? "[0-9]*" : nullptr);
        dateEdits_[p]->setFixedWidth(p == kDateYear ? 52 : 36);
        dateEdits_[p]->setObjectName(names[p]);
        parts->addWidget(dateEdits_[p]);
      }
      parts->addStretch(1);
      control = date;
      break;
    }
    case ViewKind::kSignedCelsius: control = NumberEdit(parent, "-?[0-9]*"); break;
    default: control = NumberEdit(parent, Digits(item.kind) && !FreeTyping(item) ? "[0-9]*" : nullptr); break;
  }
  control->setObjectName(ControlName(item));
  controls_[index] = control;
  return control;
}

QGroupBox* CParamPage::BuildGroup(int group) {
  auto* box = new QGroupBox(this);
  box->setObjectName(QString("group%1").arg(group));
  groups_.emplace_back(box, ParamViewGroups()[static_cast<size_t>(group)]);
  auto* grid = new QGridLayout(box);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(3);
  // Items per grid row: each item takes a label, its control and its unit.
  const int perRow = group == kGroupAdvanced || group == kGroupCapacity ? 2
                     : group == kGroupCounts                            ? 3
                     : group == kGroupFunction                          ? 3
                     : group == kGroupNtc                               ? 4
                                                                        : 1;
  const std::span<const ViewItem> items = ParamViewItems();
  int row = -1, slot = perRow;
  for (size_t i = 0; i < items.size(); ++i) {
    const ViewItem& item = items[i];
    if (item.group != group) continue;
    QWidget* control = BuildControl(i, box);
    const bool checkBox = item.kind == ViewKind::kBit || item.kind == ViewKind::kDoubled;
    // The basic group: one row per protection, its columns side by side.
    const bool newRow = group == kGroupBasic ? !item.column : slot >= perRow || item.kind == ViewKind::kDoubled;
    if (newRow) {
      ++row;
      slot = 0;
    }
    const int column = slot * 3;
    ++slot;
    if (item.kind == ViewKind::kDoubled) slot = perRow;  // a row of its own
    if (checkBox) {
      grid->addWidget(control, row, column, 1, 3);
      continue;
    }
    auto* label = new QLabel(box);
    label->setBuddy(item.kind == ViewKind::kDate ? dateEdits_[kDateYear] : control);
    captions_.push_back({label, &item});
    grid->addWidget(label, row, column);
    grid->addWidget(control, row, column + 1, 1, item.kind == ViewKind::kDate ? 2 : 1);
    if (item.kind == ViewKind::kText) {
      QCheckBox* check = nullptr;
      if (IsField(item, "DeviceName")) check = deviceNameCheck_ = new QCheckBox("BMS_SN", box);
      if (IsField(item, "BarCode")) check = barCodeCheck_ = new QCheckBox("Barcode", box);
      if (check) {
        check->setObjectName(check == deviceNameCheck_ ? "deviceNameSuffixCheck" : "barCodeSuffixCheck");
        check->setAccessibleName(check->text());
        grid->addWidget(check, row, column + 2);
      }
      continue;
    }
    if (item.unit && *item.unit) grid->addWidget(UnitLabel(item.unit, box), row, column + 2);
  }
  return box;
}

QWidget* CParamPage::BuildActions() {
  auto* panel = new QWidget(this);
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 8, 0, 0);
  auto button = [&](const char* name, void (CParamPage::*slot)(), int row, int column) {
    auto* b = new QPushButton(panel);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setMinimumHeight(32);
    connect(b, &QPushButton::clicked, this, slot);
    grid->addWidget(b, row, column);
    return b;
  };
  readButton_ = button("readButton", &CParamPage::OnRead, 0, 0);
  writeButton_ = button("writeButton", &CParamPage::OnWrite, 0, 1);
  exportButton_ = button("exportButton", &CParamPage::OnExport, 1, 0);
  importButton_ = button("importButton", &CParamPage::OnImport, 1, 1);
  factoryCheck_ = new QCheckBox(Text("factory\n出厂参数"), panel);
  factoryCheck_->setObjectName("factoryCheck");
  factoryCheck_->setAccessibleName(Text("factory 出厂参数"));
  grid->addWidget(factoryCheck_, 0, 2, 2, 1);
  grid->setColumnStretch(3, 1);
  return panel;
}

// ----- language -------------------------------------------------------------------------

QString CParamPage::RowCaption(const ViewItem& item, uint8_t lang) const {
  // The captions the page starts with, until the first language switch.
  if (!languageApplied_ && IsField(item, "fet_ctrl_time_set")) return Text("开关");
  if (!languageApplied_ && IsField(item, "led_disp_time_set")) return Text("LED");
  return Text(item.label.In(lang));
}

void CParamPage::SetCaptions() {
  const uint8_t lang = languageApplied_ ? UiLanguage.load() : uint8_t{kLangSimplified};
  for (auto& [box, wording] : groups_) box->setTitle(Text(wording.In(lang)));
  for (const Caption& caption : captions_) {
    const ViewItem& item = *caption.item;
    caption.label->setText(item.column ? Text(item.column.In(lang)) : RowCaption(item, lang));
  }
  readButton_->setText(Text(Pick(lang, "读取参数", "讀取參數", "Read")));
  writeButton_->setText(Text(Pick(lang, "写入参数", "寫入參數", "Write")));
  exportButton_->setText(Text(Pick(lang, "导出参数", "導出參數", "SaveFile")));
  importButton_->setText(Text(Pick(lang, "导入参数", "導入參數", "OpenFile")));
  readProgress_->setAccessibleName(readButton_->text());
  factoryCheck_->setText(Text(Pick(lang, "factory\n出厂参数", "factory\n出廠參數", "factory\nFactory setting")));
  factoryCheck_->setAccessibleName(factoryCheck_->text().replace('\n', ' '));

  // Screen readers and desktop automation find each control by its row
  // label and, where the row has several, its column label.
  const std::span<const ViewItem> items = ParamViewItems();
  for (size_t i = 0; i < items.size(); ++i) {
    const ViewItem& item = items[i];
    QString name = RowCaption(item, lang);
    if (item.column) name += " " + Text(item.column.In(lang));
    controls_[i]->setAccessibleName(name);
    if (item.kind == ViewKind::kDate) {
      for (int p = 0; p < 3; ++p) dateEdits_[p]->setAccessibleName(name + " " + Text(DatePartWording(p).In(lang)));
    }
  }
}

void CParamPage::ApplyLanguage() {
  languageApplied_ = true;
  SetCaptions();
  factoryCheck_->show();
}

// ----- showing and collecting -------------------------------------------------------------

void CParamPage::FillHardwareLists(int32_t senseResistor) {
  const HardwareLists lists = BuildHardwareLists(AfeType.load(), senseResistor);
  const std::vector<std::string>* all[] = {&lists.ocThreshold, &lists.ocDelay, &lists.scThreshold,
                                           &lists.scDelay,     &lists.ovDelay, &lists.uvDelay};
  for (int slot = 0; slot < 6; ++slot) FillCombo(hardwareCombos_[slot], *all[slot]);
}

std::vector<int> CParamPage::HardwarePositions() const {
  std::vector<int> positions;
  for (QComboBox* combo : hardwareCombos_) positions.push_back(combo->currentIndex());
  return positions;
}

void CParamPage::SelectHardwarePositions(const std::vector<int>& positions) {
  for (int slot = 0; slot < 6; ++slot) {
    QComboBox* combo = hardwareCombos_[slot];
    combo->setCurrentIndex(ListSelection(positions[slot], static_cast<size_t>(combo->count())));
  }
}

void CParamPage::RebuildHardwareLists() {
  const std::vector<int> positions = HardwarePositions();
  FillHardwareLists(ParseTenths(senseEdit_->text().toStdString()));
  SelectHardwarePositions(positions);
}

void CParamPage::OnSenseResistorEdited() {
  // A resistance of 0 (or no number yet) leaves the lists as they are.
  if (ParseTenths(senseEdit_->text().toStdString()) == 0) return;
  RebuildHardwareLists();
}

void CParamPage::ShowParamSet(const ParamSet& set) {
  const uint8_t afe = AfeType.load();
  const ParamPageValues values = ShowOnPage(set, afe);
  const std::span<const ViewItem> items = ParamViewItems();
  std::vector<int> hardware(6, -1);
  for (size_t i = 0; i < items.size(); ++i) {
    const ViewItem& item = items[i];
    const PageEntry& entry = values.entries[i];
    QWidget* control = controls_[i];
    switch (item.kind) {
      case ViewKind::kHardware: hardware[static_cast<size_t>(item.index)] = entry.position; break;
      case ViewKind::kCellCount:
      case ViewKind::kScRelease: static_cast<QComboBox*>(control)->setCurrentIndex(entry.position); break;
      case ViewKind::kDoubled:
        // The other families have no such bit: the box keeps its state.
        if (afe == 0) static_cast<QCheckBox*>(control)->setChecked(entry.checked);
        break;
      case ViewKind::kBit: static_cast<QCheckBox*>(control)->setChecked(entry.checked); break;
      case ViewKind::kDate:
        for (int p = 0; p < 3; ++p) dateEdits_[p]->setText(QString::fromStdString(values.date[p]));
        break;
      case ViewKind::kText:
        static_cast<QLineEdit*>(control)->setText(QString::fromStdString(GbkToUtf8(entry.text)));
        break;
      default: {
        // The lists are rebuilt below for the new resistance, not on each keystroke.
        const QSignalBlocker quiet(control);
        static_cast<QLineEdit*>(control)->setText(QString::fromStdString(entry.text));
        break;
      }
    }
  }
  unlistedPackNum_ = values.unlistedPackNum;
  unlistedScRelease_ = values.unlistedScRelease;
  FillHardwareLists(ParseTenths(senseEdit_->text().toStdString()));
  SelectHardwarePositions(hardware);
}

ParamPageValues CParamPage::PageValues() const {
  const std::span<const ViewItem> items = ParamViewItems();
  ParamPageValues values;
  values.entries.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    PageEntry& entry = values.entries[i];
    if (auto* edit = qobject_cast<QLineEdit*>(controls_[i])) {
      const QString text = edit->text();
      entry.text = items[i].kind == ViewKind::kText ? Utf8ToGbk(text.toStdString()) : text.toStdString();
    } else if (auto* combo = qobject_cast<QComboBox*>(controls_[i])) {
      entry.position = combo->currentIndex();
    } else if (auto* check = qobject_cast<QCheckBox*>(controls_[i])) {
      entry.checked = check->isChecked();
    }
  }
  for (int p = 0; p < 3; ++p) values.date[p] = dateEdits_[p]->text().toStdString();
  values.unlistedPackNum = unlistedPackNum_;
  values.unlistedScRelease = unlistedScRelease_;
  values.factory = factoryCheck_->isChecked();
  return values;
}

bool CParamPage::CollectParamSet(ParamSet& set) {
  ParamSet collected = set;
  if (const std::optional<CollectError> error = CollectFromPage(PageValues(), AfeType.load(), collected)) {
    UiPrompts().Message(this, "Prompt", Text(error->Message(UiLanguage.load()).c_str()), CUiPrompts::Icon::Warning);
    // Take the technician to the field.
    const size_t index = static_cast<size_t>(error->item - ParamViewItems().data());
    QWidget* field = error->datePart >= 0 ? dateEdits_[error->datePart] : controls_[index];
    field->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    return false;
  }
  if (collected.DeviceName.empty()) {
    UiPrompts().Message(this, QString(), Text(kEmptyDeviceName.In(UiLanguage.load())), CUiPrompts::Icon::Error);
    return false;
  }
  set = std::move(collected);
  return true;
}

// ----- read -----------------------------------------------------------------------------

void CParamPage::SetButtonsEnabled(bool enabled) {
  // Disabling the focused button moves the focus on, and the scroll area
  // would scroll to the widget that gets it: the page stays where it is.
  QScrollBar* bars[] = {scroll_->horizontalScrollBar(), scroll_->verticalScrollBar()};
  const int at[] = {bars[0]->value(), bars[1]->value()};
  for (QPushButton* b : {readButton_, writeButton_, exportButton_, importButton_}) b->setEnabled(enabled);
  for (int i = 0; i < 2; ++i) bars[i]->setValue(at[i]);
}

SerialSettings CParamPage::CurrentSettings() const { return settings_ ? settings_() : SerialSettings{}; }

ParamJob CParamPage::MakeJob() const {
  ParamJob job;
  job.settings = CurrentSettings();
  job.afe = AfeType.load();
  job.makePort = makePort_;
  return job;
}

void CParamPage::OnRead() {
  SetButtonsEnabled(false);
  readPressed_.start();
  portTimer_->start();
}

void CParamPage::OnPortTick() {
  ParamJob job = MakeJob();
  job.progress = ProgressOnBar(readProgress_);
  const bool started = StartReadParamsWorker(
      std::move(job), OnWindowThread(this, [](CParamPage& page, ParamJobResult r, const ParamSet& s,
                                              const ParamFailure& f) { page.OnReadDone(r, s, f); }));
  if (started) {
    portTimer_->stop();
    reading_ = true;
    return;
  }
  if (readPressed_.elapsed() > kPortWaitMs) {
    portTimer_->stop();
    UiPrompts().Message(this, "Prompt", Text(kPortBusy.In(UiLanguage.load())), CUiPrompts::Icon::Question);
    SetButtonsEnabled(true);
  }
}

void CParamPage::OnReadDone(ParamJobResult result, const ParamSet& set, const ParamFailure& failure) {
  // The thread has nothing left to do; the next worker's start joins it.
  reading_ = false;
  SetButtonsEnabled(true);
  const int baudRate = CurrentSettings().baudRate;
  switch (result) {
    case ParamJobResult::kSuccess:
      params_ = set;
      ShowParamSet(params_);
      break;
    case ParamJobResult::kChipMismatch:
      UiPrompts().Message(this, "Prompt", ChipMismatchText(failure.reportedAfe), CUiPrompts::Icon::Question);
      break;
    case ParamJobResult::kPortFailed:
      UiPrompts().Message(this, "VESK BMS Tools",
                          WithProblem(Text("打开串口失败，请重试！"), failure.problem, baudRate),
                          CUiPrompts::Icon::Information);
      break;
    default:
      UiPrompts().Message(this, "Prompt",
                          WithProblem(Text(kReadError.In(UiLanguage.load())), failure.problem, baudRate),
                          CUiPrompts::Icon::Question);
      break;
  }
}

// ----- write ----------------------------------------------------------------------------

void CParamPage::OnWrite() {
  if (!CollectParamSet(params_)) return;
  // A set that does not hang together is written only when the technician
  // says so after reading every finding.
  if (const std::vector<ParamFinding> findings = CheckParamSet(params_); !findings.empty()) {
    const uint8_t lang = UiLanguage.load();
    QString text = Text(Pick(lang, "这些参数互相矛盾，可能使保护失效：", "這些參數互相矛盾，可能使保護失效：",
                             "These parameters contradict each other and may disable a protection:"));
    for (const ParamFinding& finding : findings) text += "\n• " + Text(finding.Message(lang).c_str());
    text += Text(Pick(lang, "\n\n仍要写入吗？", "\n\n仍要寫入嗎？", "\n\nWrite them anyway?"));
    if (UiPrompts().Message(this, Text(Pick(lang, "参数检查", "參數檢查", "Parameter check")), text,
                            CUiPrompts::Icon::Warning, CUiPrompts::Buttons::YesNo) != CUiPrompts::Answer::Yes)
      return;
  }
  auto* dialog = new CParamWriteDlg(params_, MakeJob(), this);
  writeDialog_ = dialog;
  connect(dialog, &CParamWriteDlg::Written, this, &CParamPage::AdvanceSuffixes);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
}

void CParamPage::AdvanceSuffixes() {
  const std::span<const ViewItem> items = ParamViewItems();
  for (size_t i = 0; i < items.size(); ++i) {
    const bool tick = (IsField(items[i], "BarCode") && barCodeCheck_->isChecked()) ||
                      (IsField(items[i], "DeviceName") && deviceNameCheck_->isChecked());
    if (!tick) continue;
    auto* edit = static_cast<QLineEdit*>(controls_[i]);
    edit->setText(Text(GbkToUtf8(AdvanceSerialSuffix(Utf8ToGbk(edit->text().toStdString()))).c_str()));
  }
}

// ----- files ----------------------------------------------------------------------------

void CParamPage::OnExport() {
  const QDate today = QDate::currentDate();
  const CUiPrompts::FileRequest request{
      QString(), QString::fromStdString(DefaultParamFileName(today.year(), today.month(), today.day())), "fig",
      kFileFilter};
  const std::optional<QString> path = UiPrompts().SaveFileName(this, request);
  if (!path || path->isEmpty()) return;
  params_ = ParamSet{};
  if (!CollectParamSet(params_)) return;
  if (WriteParamFile(path->toStdString(), params_) != ParamFileStatus::kOk)
    UiPrompts().Message(this, "Error", "Open File Error", CUiPrompts::Icon::Error);
  else emit FileWritten(*path);
}

void CParamPage::OnImport() {
  const CUiPrompts::FileRequest request{QString(), "*.fig", "fig", kFileFilter};
  const std::optional<QString> path = UiPrompts().OpenFileName(this, request);
  if (!path || path->isEmpty()) return;
  params_ = ParamSet{};
  ParamSet read;
  switch (ReadParamFile(path->toStdString(), read)) {
    case ParamFileStatus::kOk:
      params_ = read;
      ShowParamSet(params_);
      importedFile_ = QFileInfo(*path).fileName();
      break;
    case ParamFileStatus::kWrongType:
      UiPrompts().Message(this, "Error", Text(kWrongFileType.In(UiLanguage.load())), CUiPrompts::Icon::Error);
      break;
    default:
      UiPrompts().Message(this, "Error", Text(kOpenFileError.In(UiLanguage.load())), CUiPrompts::Icon::Error);
      break;
  }
}

QString CParamPage::ParamFileLabel() const {
  if (importedFile_.isEmpty()) return {};
  return Text(Tr("参数名称：", "參數名稱：", "Parameter Name: ")) + importedFile_;
}
