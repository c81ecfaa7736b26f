#include "app/CPortSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "base/configured_line.h"
#include "base/lang.h"
#include "base/problem_text.h"
#include "link/port_name.h"
#include "platform/serial_port.h"
#include "ui/CBmsTheme.h"
#include "ui/CKeyGuard.h"
#include "ui/CUiText.h"

namespace {
const char kInvalid[] = "Invalid";

}  // namespace

CPortSettingsDlg::CPortSettingsDlg(SerialSettings& settings, QWidget* parent, PortLister lister, PortSurveyor surveyor)
    : QDialog(parent), settings_(settings), surveyor_(std::move(surveyor)) {
  if (!surveyor_ && lister) surveyor_ = [lister] { return PortSurvey{lister(), {}}; };
  if (!surveyor_) surveyor_ = SurveySerialPorts;
  CBmsTheme::ApplyToDialog(this);
  SwallowEscapeAndEnter(this);
  setWindowTitle(TrText("COM Settings(通讯设置)", "COM Settings(通訊設定)", "COM Settings"));
  BuildControls();

  // Start-up: the ports that open, the stored choice selected.
  FillPortList(false);
  if (!found_.empty()) {
    portBox_->setEnabled(true);
    if (!HasPort(settings_)) {
      // A first run takes the first port found, even if the dialog is cancelled.
      ChooseListedPort(settings_, found_.front());
    }
    if (!SelectEntry(portBox_, StoredEntry(false), true)) portBox_->setCurrentIndex(0);
  } else {
    portBox_->addItem(kInvalid);
    portBox_->setEnabled(PortsAreDevicePaths());
    baudBox_->setEnabled(PortsAreDevicePaths());
  }
  ShowStoredPortIfTyped();
  if (!SelectEntry(baudBox_, QString::number(settings_.baudRate), false)) baudBox_->setCurrentIndex(0);
  parityBox_->setCurrentIndex(settings_.parityIndex);
  dataBitsBox_->setCurrentIndex(0);
  stopBitsBox_->setCurrentIndex(0);
  rtcCheck_->setChecked(settings_.rtc != 0);
}

void CPortSettingsDlg::BuildControls() {
  portBox_ = new QComboBox(this);
  portBox_->setObjectName("portBox");
  portBox_->setEditable(PortsAreDevicePaths());
  portBox_->setMinimumWidth(180);
  if (PortsAreDevicePaths()) portBox_->setInsertPolicy(QComboBox::NoInsert);
  baudBox_ = new QComboBox(this);
  baudBox_->setObjectName("baudBox");
  baudBox_->addItems({"1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"});
  parityBox_ = new QComboBox(this);
  parityBox_->setObjectName("parityBox");
  parityBox_->addItems({TrText("NONE(无)", "NONE(無)", "NONE"), TrText("Odd(奇校验)", "Odd(奇校驗)", "Odd"),
                        TrText("Even(偶校验)", "Even(偶校驗)", "Even")});
  dataBitsBox_ = new QComboBox(this);
  dataBitsBox_->setObjectName("dataBitsBox");
  dataBitsBox_->addItems({"8", "7", "6"});
  dataBitsBox_->setEnabled(false);
  stopBitsBox_ = new QComboBox(this);
  stopBitsBox_->setObjectName("stopBitsBox");
  stopBitsBox_->addItems({"1", "2"});
  stopBitsBox_->setEnabled(false);
  rtcCheck_ = new QCheckBox("RTC", this);
  rtcCheck_->setObjectName("rtcCheck");
  refreshButton_ = new QPushButton(TrText("Refresh(刷新)", "Refresh(刷新)", "Refresh"), this);
  refreshButton_->setObjectName("refreshButton");
  auto* ok = new QPushButton(TrText("确定(OK)", "確定(OK)", "OK"), this);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  auto* cancel = new QPushButton(TrText("返回(CANCEL)", "返回(CANCEL)", "CANCEL"), this);
  cancel->setObjectName("cancelButton");

  auto* grid = new QGridLayout;
  const std::pair<QString, QComboBox*> rows[] = {
      {TrText("Com Port(串口号):", "Com Port(串口號):", "Com Port:"), portBox_},
      {TrText("Baud Rate(波特率):", "Baud Rate(波特率):", "Baud Rate:"), baudBox_},
      {TrText("Parity Bit(校验位):", "Parity Bit(校驗位):", "Parity Bit:"), parityBox_},
      {TrText("Data Bit(数据位长度):", "Data Bit(數據位長度):", "Data Bit:"), dataBitsBox_},
      {TrText("Stop Bit(停止位长度):", "Stop Bit(停止位長度):", "Stop Bit:"), stopBitsBox_},
  };
  int row = 0;
  for (const auto& [label, box] : rows) {
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(box, row, 1);
    ++row;
  }
  grid->addWidget(refreshButton_, 0, 2);
  grid->addWidget(rtcCheck_, row, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  unopenableNote_ = new QLabel(this);
  unopenableNote_->setObjectName("unopenableNote");
  unopenableNote_->setWordWrap(true);
  unopenableNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  unopenableNote_->hide();

  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  column->addWidget(unopenableNote_);
  column->addSpacing(8);
  column->addLayout(buttons);

  connect(refreshButton_, &QPushButton::clicked, this, &CPortSettingsDlg::OnRefresh);
  connect(ok, &QPushButton::clicked, this, &CPortSettingsDlg::OnOK);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CPortSettingsDlg::EntryFor(const std::string& device, bool spaced) {
  if (PortsAreDevicePaths()) return QString::fromStdString(device);
  const int number = ComPortNumber(device).value_or(0);
  return QString(spaced ? "COM %1" : "COM%1").arg(number);
}

void CPortSettingsDlg::FillPortList(bool spaced) {
  portBox_->clear();
  PortSurvey survey = surveyor_();
  found_ = std::move(survey.usable);
  for (const std::string& device : found_) portBox_->addItem(EntryFor(device, spaced));
  ShowUnopenable(survey.unopenable);
}

void CPortSettingsDlg::ShowUnopenable(const std::vector<UnopenablePort>& ports) {
  QStringList lines;
  const uint8_t lang = UiLanguage.load();
  for (const UnopenablePort& port : ports) {
    const LinkProblem problem{port.error};
    lines << QString::fromUtf8(Pick(lang, "无法打开 %1：%2。%3", "無法打開 %1：%2。%3", "Cannot open %1: %2. Fix: %3."))
                 .arg(EntryFor(port.device, false), QString::fromStdString(CauseText(lang, problem)),
                      QString::fromStdString(NextStepText(lang, problem, settings_.baudRate, HintFor::kWindow)));
  }
  unopenableNote_->setText(lines.join('\n'));
  unopenableNote_->setVisible(!lines.isEmpty());
}

QString CPortSettingsDlg::StoredEntry(bool spaced) const {
  if (!HasPort(settings_)) return {};
  if (PortsAreDevicePaths()) return QString::fromStdString(PortDevice(settings_));
  return QString(spaced ? "COM %1" : "COM%1").arg(settings_.portIndex + 1);
}

bool CPortSettingsDlg::SelectEntry(QComboBox* box, const QString& text, bool exact) {
  if (text.isEmpty()) return false;
  for (int i = 0; i < box->count(); ++i) {
    const QString entry = box->itemText(i);
    // A port must match whole (COM1 is not COM12); a number may lead an entry.
    const bool match =
        exact ? entry.compare(text, Qt::CaseInsensitive) == 0 : entry.startsWith(text, Qt::CaseInsensitive);
    if (match) {
      box->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

void CPortSettingsDlg::ShowStoredPortIfTyped() {
  // A typed device (a pseudo-terminal is never listed) stays in the box.
  if (!PortsAreDevicePaths() || !HasPort(settings_)) return;
  const QString stored = StoredEntry(false);
  if (portBox_->findText(stored) < 0) portBox_->setEditText(stored);
}

void CPortSettingsDlg::OnRefresh() {
  refreshButton_->setEnabled(false);
  FillPortList(true);
  if (found_.empty()) {
    portBox_->addItem(kInvalid);
    // Where a device path can be typed, the line settings stay usable.
    for (QComboBox* box : {portBox_, baudBox_, parityBox_}) box->setEnabled(PortsAreDevicePaths());
    dataBitsBox_->setEnabled(false);
    stopBitsBox_->setEnabled(false);
  } else {
    portBox_->setEnabled(true);
    baudBox_->setEnabled(true);
    if (!HasPort(settings_)) {
      portBox_->setCurrentIndex(0);
    } else if (!SelectEntry(portBox_, StoredEntry(true), true)) {
      portBox_->setCurrentIndex(-1);  // OK then stores no port
    }
    if (!SelectEntry(baudBox_, QString::number(settings_.baudRate), false)) baudBox_->setCurrentIndex(0);
    if (!SelectEntry(dataBitsBox_, QString::number(settings_.dataBits), false)) dataBitsBox_->setCurrentIndex(0);
    parityBox_->setCurrentIndex(settings_.parityIndex);
    stopBitsBox_->setCurrentIndex(settings_.stopBits);
  }
  ShowStoredPortIfTyped();
  refreshButton_->setEnabled(true);
}

std::string CPortSettingsDlg::ChosenDevice() const {
  if (PortsAreDevicePaths()) {
    // The box takes a typed path; a listed entry is the device path itself.
    const QString entry = portBox_->currentText().trimmed();
    return entry == kInvalid ? std::string() : entry.toStdString();
  }
  // Entries name COM ports ("COM3", "COM 3"); the list behind them names the
  // devices.
  const int index = portBox_->currentIndex();
  return index >= 0 && index < static_cast<int>(found_.size()) ? found_[static_cast<size_t>(index)] : std::string();
}

void CPortSettingsDlg::OnOK() {
  SerialSettings chosen = settings_;
  chosen.rtc = rtcCheck_->isChecked() ? 1 : 0;
  const std::string device = ChosenDevice();
  if (device.empty()) {
    chosen.portIndex = -1;
    chosen.portPath.clear();
  } else {
    ChooseListedPort(chosen, device);
  }
  if (baudBox_->currentIndex() >= 0) chosen.baudRate = baudBox_->currentText().toInt();
  if (dataBitsBox_->currentIndex() >= 0) chosen.dataBits = dataBitsBox_->currentText().toInt();
  chosen.parityIndex = parityBox_->currentIndex();
  chosen.stopBits = stopBitsBox_->currentIndex();

  // Trial: open and configure the chosen port once; the outcome is not shown.
  if (HasPort(chosen)) {
    SerialPort trial;
    OpenConfiguredLine(trial, chosen, LineUse::kPortTrial);
  }
  settings_ = chosen;
  accept();
}
