#include "app/CMainDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "app/CPortSettingsDlg.h"
#include "app/window_prefs.h"
#include "base/afe_type.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "base/problem_text.h"
#include "calib/CCalibPage.h"
#include "controls/CColorTabCtrl.h"
#include "pack/poll_engine.h"
#include "platform/serial_port.h"
#include "ui/CBmsArt.h"
#include "ui/CBmsTheme.h"
#include "ui/CKeyGuard.h"
#include "ui/CUiPrompts.h"
#include "ui/CUiText.h"
#include "ui/CWindowPost.h"
#ifndef BMS_NO_CHARTS
#include "pack/CCurvePage.h"
#endif
#include "pack/CPackInfoPage.h"
#include "params/CParamPage.h"
#include "upgrade/CUpgradeDlg.h"

namespace {
constexpr int kClockPeriodMs = 1000;
constexpr int kDesignWidth = 1180;  // the size the pages are laid out for
constexpr int kDesignHeight = 640;
constexpr int kNoticeSeconds = 8;  // how long status field 3 names a saved file
constexpr int kPollPeriodMs = 1000;

const char* const kAfeCaptions[] = {"AFE_TI_BQ76XX", "AFE_O2_3717", "AFE_NUVOTON",
                                    "AFE_SH309",     "AFE_SH303",   "AFE_DC10XX"};

QString PortName(const SerialSettings& s) { return QString::fromStdString(PortDisplayName(s)); }

// Status field 2 in Simplified Chinese, with the parity index.
QString SimplifiedSummary(const SerialSettings& s) {
  if (!HasPort(s)) return Text("无有效串口!");
  return Text("串口号:%1,波特率:%2,数据位:%3,校验位：%4")
      .arg(PortName(s))
      .arg(s.baudRate)
      .arg(s.dataBits)
      .arg(s.parityIndex);
}

// Status field 2 in Traditional Chinese or English, without the parity.
QString OtherLanguageSummary(const SerialSettings& s) {
  if (!HasPort(s)) return TrText("无有效串口!", "無效串口!", "Invalid serial port!");
  return TrText("串口号:%1,波特率:%2,数据位:%3", "串口號:%1,波特率:%2,數據比特:%3",
                "ComPort:%1,Baudrate:%2,data length:%3")
      .arg(PortName(s))
      .arg(s.baudRate)
      .arg(s.dataBits);
}

// Status field 2 in the current language.
QString SettingsSummary(const SerialSettings& s) {
  return UiLanguage == kLangSimplified ? SimplifiedSummary(s) : OtherLanguageSummary(s);
}

QString NotConnectedText() { return TrText("未连接!", "未連接!", "Not connected!"); }
QString ScanStoppedText() { return TrText("扫描停止!", "掃描停止!", "Scan stop!"); }

QLabel* StatusField(QWidget* parent, const char* name, Qt::Alignment alignment) {
  auto* field = new QLabel(parent);
  field->setObjectName(name);
  field->setFrameShape(QFrame::Panel);
  field->setFrameShadow(QFrame::Sunken);
  field->setAlignment(alignment | Qt::AlignVCenter);
  field->setMinimumHeight(22);
  return field;
}
}  // namespace

CMainDlg::CMainDlg(const MainOptions& options, QWidget* parent) : QDialog(parent) {
  CBmsTheme::ApplyToDialog(this);
  SwallowEscapeAndEnter(this);
  traceStartup_ = options.traceStartup;
  settingsPath_ = options.settingsPath.isEmpty() ? QString::fromStdString(DefaultSettingsPath()) : options.settingsPath;
  // The language and AFE family of the last run; at the first start the
  // user's locale picks the language.
  const WindowPrefs prefs = LoadWindowPrefs(settingsPath_.toStdString());
  const int language = prefs.language.value_or(UserLanguage());
  UiLanguage = kLangSimplified;
  AfeType = static_cast<uint8_t>(prefs.afe);
  setWindowTitle("VESK BMS Tools -V3.9-20220802");
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  // 1. The icon.
  setWindowIcon(AppIcon());
  BuildWindow();
  afeRadios_[prefs.afe]->setChecked(true);
  // 3. The pages, created in Simplified Chinese and relabelled below when
  // another language is chosen.
  packPage_ = new CPackInfoPage;
  paramPage_ = new CParamPage;
  paramPage_->SetLineSource([this] { return settings_; });
  calibPage_ = new CCalibPage(settings_);
  connect(paramPage_, &CParamPage::FileWritten, this, &CMainDlg::ShowFileWritten);
#ifndef BMS_NO_CHARTS
  curvePage_ = new CCurvePage;
  connect(curvePage_, &CCurvePage::FileWritten, this, &CMainDlg::ShowFileWritten);
#endif
  AddPages();
  // 4.-5. The settings; a port given for this run replaces the stored one.
  settings_ = LoadSerialSettings(settingsPath_.toStdString());
  if (options.port && !options.port->isEmpty()) UsePortForThisRun(settings_, options.port->toStdString());
  languageRadios_[language]->setChecked(true);
  if (language != kLangSimplified) SetLanguage(language);
  PlaceOnScreen(QByteArray::fromBase64(QByteArray::fromStdString(prefs.geometry)));
  // 6. Status field 2.
  portField_->setText(SettingsSummary(settings_));
  // 7. The clock.
  clockTimer_ = new QTimer(this);
  connect(clockTimer_, &QTimer::timeout, this, &CMainDlg::OnClockTick);
  clockTimer_->start(kClockPeriodMs);
  OnClockTick();
  // 8. Not polling.
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(kPollPeriodMs);
  connect(pollTimer_, &QTimer::timeout, this, &CMainDlg::OnPollTick);
  SetPollingControls(false);
  linkField_->setText(NotConnectedText());

  auto stateChanged = OnWindowThread(this, [](CMainDlg& window) { window.OnPollState(); });
  auto cycleDone = OnWindowThread(this, [](CMainDlg& window) { window.OnPollDone(); });
  engine_ = std::make_unique<PollEngine>([] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); },
                                         PollEngine::Events{stateChanged, [this, cycleDone] {
                                                              pendingDone_.fetch_add(1, std::memory_order_acq_rel);
                                                              cycleDone();
                                                            }});
  // The serial settings stay out of reach while any job holds the line.
  portWatch_ =
      std::make_unique<PortWatch>(OnWindowThread(this, [](CMainDlg& window) { window.UpdateCommPortButton(); }));
  // 9. The beep.
  QApplication::beep();
  // The log first, so that the first reading of --start is in it.
  if (options.saveData) {
    QTimer::singleShot(0, this, [this, path = *options.saveData] {
      saveDataCheck_->setChecked(true);
      StartDataLog(path);
    });
  }
  if (options.start) QTimer::singleShot(0, this, &CMainDlg::OnStart);
}

CMainDlg::~CMainDlg() {
  // Kept only when the user moved, resized, maximised or restored the
  // window, so that a run that changed nothing writes no settings file.
  const bool changed =
      isMaximized() != placedMaximised_ || (!isMaximized() && !placedMaximised_ && normalGeometry() != placedRect_);
  if (shown_ && changed) SaveWindowGeometry(settingsPath_.toStdString(), saveGeometry().toBase64().toStdString());
  portWatch_.reset();
  pollTimer_->stop();
  clockTimer_->stop();
  // A running cycle is asked to stop and ends within about a second, with
  // the port closed and released; its posted events die with the window.
  engine_.reset();
}

void CMainDlg::BuildWindow() {
  tabs_ = new CColorTabCtrl(this);
  tabs_->setObjectName("tabs");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 4);
  column->addWidget(tabs_, 1);
  column->addWidget(BuildButtonRow());
  column->addWidget(BuildStatusBar());
  resize(kDesignWidth, kDesignHeight);
}

void CMainDlg::PlaceOnScreen(const QByteArray& saved) {
  if (saved.isEmpty() || !restoreGeometry(saved)) FitScreen();
  placedMaximised_ = windowState() & Qt::WindowMaximized;
  placedRect_ = normalGeometry().isValid() ? normalGeometry() : geometry();
}

QWidget* CMainDlg::BuildButtonRow() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  const auto button = [&](const char* name, const char* text, auto slot) {
    auto* b = new QPushButton(Text(text), row);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setMinimumHeight(36);
    connect(b, &QPushButton::clicked, this, slot);
    layout->addWidget(b);
    return b;
  };
  commPortButton_ = button("commPortButton", "通讯口设置", &CMainDlg::OnCommPort);
  startButton_ = button("startButton", "开始", &CMainDlg::OnStart);
  stopButton_ = button("stopButton", "停止", &CMainDlg::OnStop);
  upgradeButton_ = button("upgradeButton", "升级", &CMainDlg::OnUpgrade);
  saveDataCheck_ = new QCheckBox(Text("SAVEDATA\n保存数据"), row);
  saveDataCheck_->setObjectName("saveDataCheck");
  connect(saveDataCheck_, &QCheckBox::clicked, this, &CMainDlg::OnSaveDataClicked);
  layout->addWidget(saveDataCheck_);
  layout->addSpacing(12);

  auto* languages = new QGroupBox(row);
  auto* languageLayout = new QHBoxLayout(languages);
  const char* const languageNames[] = {"简体中文", "中文繁體", "English"};
  for (int i = 0; i < 3; ++i) {
    languageRadios_[i] = new QRadioButton(Text(languageNames[i]), languages);
    languageRadios_[i]->setObjectName(QString("language%1").arg(i));
    connect(languageRadios_[i], &QRadioButton::clicked, this, [this, i] { ChooseLanguage(i); });
    languageLayout->addWidget(languageRadios_[i]);
  }
  layout->addWidget(languages);

  auto* afes = new QGroupBox(row);
  auto* afeLayout = new QGridLayout(afes);
  for (int i = 0; i < 6; ++i) {
    afeRadios_[i] = new QRadioButton(kAfeCaptions[i], afes);
    afeRadios_[i]->setObjectName(QString("afe%1").arg(i));
    connect(afeRadios_[i], &QRadioButton::clicked, this, [this, i] { ChooseAfe(i); });
    afeLayout->addWidget(afeRadios_[i], i / 3, i % 3);
  }
  layout->addWidget(afes);
  layout->addStretch(1);
  return row;
}

QWidget* CMainDlg::BuildStatusBar() {
  auto* bar = new QWidget(this);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  linkField_ = StatusField(bar, "statusLink", Qt::AlignLeft);
  portField_ = StatusField(bar, "statusPort", Qt::AlignLeft);
  paramField_ = StatusField(bar, "statusParam", Qt::AlignLeft);
  clockField_ = StatusField(bar, "statusClock", Qt::AlignHCenter);
  layout->addWidget(linkField_, 2);
  layout->addWidget(portField_, 4);
  layout->addWidget(paramField_, 3);
  layout->addWidget(clockField_, 2);
  return bar;
}

void CMainDlg::AddPages() {
  tabs_->AddPage(packPage_, TrText("电池信息", "電池資訊", "PackInfo"), 0);
  tabs_->AddPage(paramPage_, TrText("参数设置", "參數設置", "Parameter"), 1);
  tabs_->AddPage(calibPage_, TrText("校    准 ", "校    準 ", "Calibration "), 2);
#ifndef BMS_NO_CHARTS
  tabs_->AddPage(curvePage_, TrText("曲线", "曲線", "Curves"), 3);
#endif
}

void CMainDlg::LabelButtons() {
  commPortButton_->setText(TrText("通讯口设置", "通訊口設定", "CommPort"));
  startButton_->setText(TrText("开始", "開始", "Start"));
  stopButton_->setText(TrText("停止", "停止", "Stop"));
  upgradeButton_->setText(TrText("升级", "升級", "Upgrade"));
  saveDataCheck_->setText(TrText("保存数据", "保存數據", "Save Data"));
}

void CMainDlg::SetLanguage(int language) {
  UiLanguage = static_cast<uint8_t>(language);
  InstallQtTranslation(language);
  portField_->setText(SettingsSummary(settings_));
  linkField_->setText(NotConnectedText());
  const int currentTab = tabs_->CurrentIndex();
  tabs_->RemoveAllTabs();
  AddPages();
  tabs_->SetCurrentIndex(currentTab);
  LabelButtons();
  OnClockTick();  // status field 3 in the new language at once
  packPage_->ApplyLanguage();
  paramPage_->ApplyLanguage();
  calibPage_->ApplyLanguage();
#ifndef BMS_NO_CHARTS
  curvePage_->ApplyLanguage();
#endif
}

void CMainDlg::SetAfe(int afe) {
  AfeType = static_cast<uint8_t>(afe);
  paramPage_->RebuildHardwareLists();
}

void CMainDlg::ChooseLanguage(int language) {
  SetLanguage(language);
  SaveWindowLanguage(settingsPath_.toStdString(), language, AfeType.load());
}

void CMainDlg::ChooseAfe(int afe) {
  SetAfe(afe);
  SaveWindowLanguage(settingsPath_.toStdString(), UiLanguage.load(), afe);
}

// Qt's own texts (message-box buttons, file dialogs) in the chosen language,
// from Qt's translations beside the program or in the system's Qt folder.
void CMainDlg::InstallQtTranslation(int language) {
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  qtTranslator_.reset();
  if (language == kLangEnglish) return;
  const QString name = language == kLangTraditional ? "qtbase_zh_TW" : "qtbase_zh_CN";
  auto translator = std::make_unique<QTranslator>();
  for (const QString& dir :
       {QCoreApplication::applicationDirPath() + "/translations", QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
    if (translator->load(name, dir)) {
      QCoreApplication::installTranslator(translator.get());
      qtTranslator_ = std::move(translator);
      return;
    }
  }
}

void CMainDlg::OnClockTick() {
  clockField_->setText(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"));
  if (noticeUntil_ && std::chrono::steady_clock::now() < *noticeUntil_) return;
  if (noticeUntil_) paramField_->setToolTip(QString());
  noticeUntil_.reset();
  const QString imported = paramPage_->ParamFileLabel();
  if (!imported.isEmpty()) paramField_->setText(imported);
  else paramField_->setText(TrText("参数名称：", "參數名稱：", "Parameter Name:"));
}

// Status field 3 names a file the user saved for a few seconds, then shows
// the parameter file again.
void CMainDlg::FitScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Too small for the pages at their design size: use all of it.
  if (area.width() < kDesignWidth + 100 || area.height() < kDesignHeight + 120) {
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  // Larger screens: most of the screen, centred, so that the cell list and
  // the parameter groups get the room.
  const QSize size(std::max(kDesignWidth, area.width() * 3 / 4), std::max(kDesignHeight, area.height() * 3 / 4));
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));
}

void CMainDlg::ShowFileWritten(const QString& path) {
  paramField_->setText(TrText("已保存：%1", "已儲存：%1", "Saved: %1").arg(QDir::toNativeSeparators(path)));
  paramField_->setToolTip(paramField_->text());
  noticeUntil_ = std::chrono::steady_clock::now() + std::chrono::seconds(kNoticeSeconds);
}

void CMainDlg::SetPollingControls(bool polling) {
  startButton_->setVisible(!polling);
  stopButton_->setVisible(polling);
  UpdateCommPortButton();
}

void CMainDlg::UpdateCommPortButton() {
  // Changing the port while a parameter transfer, a calibration or a
  // download has it open would have the dialog find the stored port busy.
  commPortButton_->setEnabled(!pollTimer_->isActive() && IsPortFree());
}

bool CMainDlg::Polling() const { return pollTimer_->isActive(); }

int CMainDlg::LinkState() const { return engine_->LinkState(); }

void CMainDlg::SetPollIntervalMs(int ms) { pollTimer_->setInterval(ms); }

void CMainDlg::OnStart() {
  if (!HasPort(settings_)) {
    UiPrompts().Message(this, "Error",
                        TrText("无有效COM口,请检查串口设置", "無有效COM口，請檢查串口設定",
                               "There is no valid COM port. Please check the serial port settings"),
                        CUiPrompts::Icon::Error);
    return;
  }
  pollTimer_->start();
  SetPollingControls(true);
  scanStopped_ = false;
}

void CMainDlg::OnStop() {
  pollTimer_->stop();
  SetPollingControls(false);
  linkField_->setText(ScanStoppedText());
  scanStopped_ = true;
}

void CMainDlg::OnPollTick() {
  // The last cycle's status must be shown before the next cycle writes it.
  if (pendingDone_.load(std::memory_order_acquire) > 0) return;
  engine_->Tick(settings_);
}

void CMainDlg::OnPollState() {
  if (scanStopped_) {
    linkField_->setText(ScanStoppedText());
    return;
  }
  switch (engine_->LinkState()) {
    case kLinkOpenFailed:
      linkField_->setText(TrText("打开通讯口错误", "打開通訊口錯誤", "Open Commport error"));
      MarkValuesStale();
      break;
    case kLinkReading: linkField_->setText(TrText("正在读取设备....", "正在讀取設備....", "Reading device....")); break;
    case kLinkRead:
      linkField_->setText(TrText("读取设备成功....", "讀取設備成功....", "Read device successful...."));
      break;
    default: break;
  }
  // The cause of the last failed cycle, and what to do, stay in the tooltip
  // until a cycle reads the pack again.
  const LinkProblem problem = engine_->Problem();
  linkField_->setToolTip(
      QString::fromStdString(ProblemLines(UiLanguage.load(), problem, settings_.baudRate, HintFor::kWindow)));
}

void CMainDlg::OnPollDone() {
  pendingDone_.fetch_sub(1, std::memory_order_acq_rel);
  // Neither 0x03 nor 0x04 answered: nothing new to show.
  if (engine_->PublishedLinkState() != kLinkRead) {
    MarkValuesStale();
    return;
  }
  lastGoodReading_ = std::chrono::steady_clock::now();
  const PackStatus status = engine_->Snapshot();
  packPage_->ShowPackStatus(status, settings_.rtc != 0);
#ifndef BMS_NO_CHARTS
  curvePage_->AddPackStatus(status);
#endif
  calibPage_->ShowLiveReadings(status);
  if (log_.On()) log_.AppendRow(status);
}

void CMainDlg::MarkValuesStale() {
  if (!lastGoodReading_) return;  // nothing shown yet
  const auto age = std::chrono::steady_clock::now() - *lastGoodReading_;
  packPage_->MarkStale(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(age).count()));
}

void CMainDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  shown_ = true;
}

void CMainDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (traceStartup_ && !painted_) {
    painted_ = true;
    std::fputs("first-paint\n", stdout);
    std::fflush(stdout);
  }
}

void CMainDlg::OnCommPort() {
  CPortSettingsDlg dialog(settings_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  portField_->setText(SettingsSummary(settings_));
  if (!SaveSerialSettings(settingsPath_.toStdString(), settings_)) {
    UiPrompts().Message(
        this, "Error",
        TrText("无法保存设置到 %1", "無法保存設定到 %1", "Cannot save the settings to %1").arg(settingsPath_),
        CUiPrompts::Icon::Error);
  }
}

void CMainDlg::OnUpgrade() {
  CUpgradeDlg dialog(
      settings_, settingsPath_, [] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); }, this);
  connect(&dialog, &CUpgradeDlg::FileWritten, this, &CMainDlg::ShowFileWritten);
  dialog.exec();
}

void CMainDlg::OnSaveDataClicked(bool checked) {
  if (!checked) {
    log_.Stop();
    return;
  }
  const CUiPrompts::FileRequest request{QString(), QString::fromStdString(ProposedLogName(SystemLocalTime().Now())),
                                        "xls", "Data files(*.xls);;All files(*.*)"};
  const std::optional<QString> path = UiPrompts().SaveFileName(this, request);
  if (!path) {
    log_.Stop();
    saveDataCheck_->setChecked(false);
    return;
  }
  StartDataLog(*path);
}

void CMainDlg::StartDataLog(const QString& path) {
  if (!log_.Create(path.toStdString())) {
    UiPrompts().Message(this, "Error", "Open file error!", CUiPrompts::Icon::Error);
    saveDataCheck_->setChecked(false);
  }
}
