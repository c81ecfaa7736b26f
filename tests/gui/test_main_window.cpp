// The main window: start-up texts, the language and AFE switches, the
// serial settings dialog's effect on the settings file, and Start, Stop,
// the port-busy rule and the data log against a virtual BMS.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/CMainDlg.h"
#include "base/afe_type.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "base/serial_settings.h"
#include "controls/CColorTabCtrl.h"
#include "pack/CPackInfoPage.h"
#include "pack/poll_engine.h"
#include "params/CParamPage.h"
#include "platform/gbk.h"
#include "platform/ini_file.h"
#include "platform/serial_port.h"
#include "tests/gui/find_child.h"
#include "tests/support/sim_process.h"
#include "ui/CUiPrompts.h"

namespace {
constexpr int kLiveTimeoutMs = 10000;

QString FieldText(const CMainDlg& window, const char* name) {
  const auto* label = window.findChild<QLabel*>(name);
  if (!label) qFatal("no %s", name);
  return label->text();
}

bool Shown(const QWidget* widget) { return !widget->isHidden(); }

// The port as the status bar names it: a device path, or on Windows the COM
// port the settings file's number stands for.
QString PortName(const char* devicePath, const char* comName) {
  return QString(PortsAreDevicePaths() ? devicePath : comName);
}

#ifdef BMS_NO_CHARTS
constexpr int kPageCount = 3;  // no curve tab
#else
constexpr int kPageCount = 4;
#endif

// Answers the next modal dialog once it is up.
void WhenModal(std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, [act] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    act(QApplication::activeModalWidget());
  });
}

QStringList LogLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.isEmpty()) lines << QString::fromStdString(GbkToUtf8(line.toStdString()));
  return lines;
}

// Everything the pack page shows: its boxes and its cell list.
QString PageText(const CPackInfoPage& page) {
  QStringList parts;
  for (int box = 0; box < CPackInfoPage::kBoxCount; ++box)
    parts << page.BoxWidget(static_cast<CPackInfoPage::Box>(box))->text();
  const QTableWidget* list = page.CellList();
  for (int row = 0; row < list->rowCount(); ++row)
    for (int column = 0; column < list->columnCount(); ++column)
      parts << (list->item(row, column) ? list->item(row, column)->text() : QString());
  return parts.join('|');
}

// Presses Start and waits until the first cycle has ended and its messages
// have been handled; no second cycle starts meanwhile.
void RunOneCycle(CMainDlg& window) {
  window.SetPollIntervalMs(50);
  Child<QPushButton>(window, "startButton")->click();
  QTRY_VERIFY(window.LinkState() != kLinkNone);
  window.SetPollIntervalMs(3600 * 1000);
  // A silent BMS costs three registers x three attempts of about 2 s.
  QTRY_VERIFY_WITH_TIMEOUT(IsPortFree(), 30000);
  // The worker reports after it has freed the line: once it has ended, its
  // reports are queued.
  JoinCurrentWorker();
  QCoreApplication::sendPostedEvents();
}
}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void startsWithoutSettingsFile();
  void startsWithSettingsFileAndPortOption();
  void languageSwitchRelabelsEverything();
  void afeRadioSetsAfeType();
  void firstStartFollowsLocaleThenChoiceIsRemembered_data();
  void firstStartFollowsLocaleThenChoiceIsRemembered();
  void geometryIsRememberedOnlyWhenChanged();
  void savedFilesAreNamedInTheStatusBar();
  void settingsDialogOkWritesAndCancelDoesNot();
  void startPollsTheVirtualBms();
  void stopWhileCycleRunsKeepsItsValues();
  void closingWithSilentBmsEndsPromptly();
  void ticksWaitWhileAnotherFeatureHoldsThePort();
  void settingsButtonWaitsForAnyJobOnTheLine();
  void saveDataLogsHeaderAndRows();
  void saveDataOptionLogsWithoutAsking();
  void cycleOutcomes_data();
  void cycleOutcomes();
  void pageAndLogAveragesDiffer();
  void firstCycleStartsOneSecondAfterStart();
  void portThatCannotOpenInEachLanguage();
  void lostLinkShowsCauseAndStaleValues();

 private:
  // A port that does not exist: a missing device, or a COM port Wine has none for.
  QString NoSuchPort() const { return PortsAreDevicePaths() ? dir_->filePath("no-such-device") : "COM250"; }
  MainOptions Options() const { return MainOptions{dir_->filePath("Comfig.ini"), std::nullopt, false, false}; }
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ScopedScriptedPrompts> prompts_;
};

void MainWindowTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  prompts_ = std::make_unique<ScopedScriptedPrompts>();
}

void MainWindowTest::cleanup() {
  prompts_.reset();
  JoinCurrentWorker();
  ReleasePort();
}

void MainWindowTest::startsWithoutSettingsFile() {
  UiLanguage = kLangEnglish;  // left from an earlier window: the start follows the locale (zh_CN here)
  CMainDlg window(Options());
  QCOMPARE(window.windowTitle(), QString("VESK BMS Tools -V3.9-20220802"));
  QCOMPARE(UiLanguage.load(), uint8_t(kLangSimplified));
  QCOMPARE(AfeType.load(), uint8_t(0));
  QVERIFY(Child<QRadioButton>(window, "language0")->isChecked());
  QVERIFY(Child<QRadioButton>(window, "afe0")->isChecked());
  QCOMPARE(FieldText(window, "statusPort"), QString("无有效串口!"));
  QCOMPARE(FieldText(window, "statusLink"), QString("未连接!"));
  QCOMPARE(FieldText(window, "statusParam"), QString("参数名称："));
  QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
              .match(FieldText(window, "statusClock"))
              .hasMatch());
  QCOMPARE(window.Tabs()->TabCount(), kPageCount);
  QCOMPARE(window.Tabs()->CaptionAt(2), QString("校    准 "));
  QCOMPARE(Child<QCheckBox>(window, "saveDataCheck")->text(), QString("SAVEDATA\n保存数据"));
  QVERIFY(Shown(Child(window, "startButton")));
  QVERIFY(!Shown(Child(window, "stopButton")));
  QVERIFY(!window.windowIcon().isNull());

  // Start without a port: the message, and nothing else changes.
  Child<QPushButton>(window, "startButton")->click();
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QCOMPARE(prompts_->messages[0].caption, QString("Error"));
  QCOMPARE(prompts_->messages[0].text, QString("无有效COM口,请检查串口设置"));
  QVERIFY(prompts_->messages[0].icon == CUiPrompts::Icon::Error);
  QVERIFY(Shown(Child(window, "startButton")));
  QVERIFY(!window.Polling());
  QVERIFY(!QFile::exists(Options().settingsPath));
}

void MainWindowTest::startsWithSettingsFileAndPortOption() {
  const std::string ini = Options().settingsPath.toStdString();
  WriteProfileString(ini, "SerilSet", "CommPortNum", "2");
  WriteProfileString(ini, "SerilSet", "BaudRate", "19200");
  WriteProfileString(ini, "SerilSet", "ParityBit", "1");
  {
    CMainDlg window(Options());
#ifdef _WIN32
    QCOMPARE(FieldText(window, "statusPort"), QString("串口号:COM3,波特率:19200,数据位:8,校验位：1"));
#else
    QCOMPARE(FieldText(window, "statusPort"), QString("串口号:/dev/ttyS2,波特率:19200,数据位:8,校验位：1"));
#endif
  }
  MainOptions options = Options();
  options.port = PortName("/dev/pts/77", "COM77");
  CMainDlg window(options);
  QCOMPARE(FieldText(window, "statusPort"), "串口号:" + *options.port + ",波特率:19200,数据位:8,校验位：1");
  QCOMPARE(GetProfileString(ini, "SerilSet", "CommPortPath", "unset"), std::string("unset"));
}

void MainWindowTest::languageSwitchRelabelsEverything() {
  const std::string ini = Options().settingsPath.toStdString();
  WriteProfileString(ini, "SerilSet", "CommPortNum", "0");
  WriteProfileString(ini, "SerilSet", "CommPortPath", "/dev/ttyUSB0");
  CMainDlg window(Options());
  window.Tabs()->SetCurrentIndex(2);
  Child<QRadioButton>(window, "language2")->click();
  QCOMPARE(UiLanguage.load(), uint8_t(kLangEnglish));
  const QString port = PortName("/dev/ttyUSB0", "COM1");
  QCOMPARE(FieldText(window, "statusPort"), "ComPort:" + port + ",Baudrate:9600,data length:8");
  QCOMPARE(FieldText(window, "statusLink"), QString("Not connected!"));
  QCOMPARE(window.Tabs()->CurrentIndex(), 2);  // the page in front stays in front
  QCOMPARE(window.Tabs()->CaptionAt(0), QString("PackInfo"));
  QCOMPARE(window.Tabs()->CaptionAt(2), QString("Calibration "));
  QCOMPARE(Child<QPushButton>(window, "commPortButton")->text(), QString("CommPort"));
  QCOMPARE(Child<QPushButton>(window, "upgradeButton")->text(), QString("Upgrade"));
  QCOMPARE(Child<QCheckBox>(window, "saveDataCheck")->text(), QString("Save Data"));
  QCOMPARE(Child<QLabel>(window, "labelTotalVoltage")->text(), QString("Voltage:"));
  QTRY_COMPARE_WITH_TIMEOUT(FieldText(window, "statusParam"), QString("Parameter Name:"), 3000);

  Child<QRadioButton>(window, "language1")->click();
  QCOMPARE(FieldText(window, "statusPort"), "串口號:" + port + ",波特率:9600,數據比特:8");
  QCOMPARE(Child<QPushButton>(window, "upgradeButton")->text(), QString("升級"));
  QCOMPARE(window.Tabs()->CaptionAt(1), QString("參數設置"));

  // Start's message follows the language of the moment.
  WriteProfileString(ini, "SerilSet", "CommPortNum", "-1");
  CMainDlg second(Options());
  Child<QRadioButton>(second, "language2")->click();
  QCOMPARE(FieldText(second, "statusPort"), QString("Invalid serial port!"));
  Child<QPushButton>(second, "startButton")->click();
  QCOMPARE(prompts_->messages.back().text,
           QString("There is no valid COM port. Please check the serial port settings"));
}

void MainWindowTest::firstStartFollowsLocaleThenChoiceIsRemembered_data() {
  QTest::addColumn<QByteArray>("locale");
  QTest::addColumn<int>("language");
  QTest::newRow("zh_TW") << QByteArray("zh_TW.UTF-8") << int(kLangTraditional);
  QTest::newRow("zh_HK") << QByteArray("zh_HK") << int(kLangTraditional);
  QTest::newRow("zh_CN") << QByteArray("zh_CN.UTF-8") << int(kLangSimplified);
  QTest::newRow("en_US") << QByteArray("en_US.UTF-8") << int(kLangEnglish);
  QTest::newRow("C") << QByteArray("C") << int(kLangEnglish);
}

void MainWindowTest::firstStartFollowsLocaleThenChoiceIsRemembered() {
  QFETCH(QByteArray, locale);
  QFETCH(int, language);
  struct RestoreLocale {
    QByteArray before = qgetenv("LC_MESSAGES");
    ~RestoreLocale() { qputenv("LC_MESSAGES", before); }
  } restore;
  qputenv("LC_MESSAGES", locale);
  {
    CMainDlg window(Options());
    QCOMPARE(int(UiLanguage.load()), language);
    QVERIFY(Child<QRadioButton>(window, qPrintable(QString("language%1").arg(language)))->isChecked());
    if (language == kLangEnglish) QCOMPARE(window.Tabs()->CaptionAt(0), QString("PackInfo"));
    QVERIFY(!QFile::exists(Options().settingsPath));  // nothing chosen, nothing written
    // The user's choices outlive the run; the locale no longer decides.
    Child<QRadioButton>(window, "afe3")->click();
    Child<QRadioButton>(window, "language1")->click();
  }
  qputenv("LC_MESSAGES", "en_US.UTF-8");
  {
    CMainDlg window(Options());
    QCOMPARE(UiLanguage.load(), uint8_t(kLangTraditional));
    QCOMPARE(AfeType.load(), uint8_t(3));
    QVERIFY(Child<QRadioButton>(window, "language1")->isChecked());
    QVERIFY(Child<QRadioButton>(window, "afe3")->isChecked());
    QCOMPARE(window.Tabs()->CaptionAt(1), QString("參數設置"));
  }
}

void MainWindowTest::geometryIsRememberedOnlyWhenChanged() {
  {
    CMainDlg window(Options());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }
  QVERIFY(!QFile::exists(Options().settingsPath));  // shown and closed as placed: nothing written
  QRect moved;
  {
    CMainDlg window(Options());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showNormal();
    window.setGeometry(40, 50, 760, 560);
    moved = window.geometry();
  }
  CMainDlg again(Options());
  again.show();
  QVERIFY(QTest::qWaitForWindowExposed(&again));
  QCOMPARE(again.geometry(), moved);
}

void MainWindowTest::savedFilesAreNamedInTheStatusBar() {
  CMainDlg window(Options());
  const QString fig = dir_->filePath("pack.fig");
  prompts_->fileAnswers.push_back(fig);
  Child<QLineEdit>(window, "DeviceName")->setText("PACK01");
  Child<QPushButton>(window, "exportButton")->click();
  QVERIFY(QFile::exists(fig));
  QCOMPARE(FieldText(window, "statusParam"), "已保存：" + QDir::toNativeSeparators(fig));

#ifndef BMS_NO_CHARTS  // the curve page's export
  Child<QRadioButton>(window, "language2")->click();
  const QString csv = dir_->filePath("curves.csv");
  prompts_->fileAnswers.push_back(csv);
  Child<QPushButton>(window, "exportCsvButton")->click();
  QCOMPARE(FieldText(window, "statusParam"), "Saved: " + QDir::toNativeSeparators(csv));
#endif
  QVERIFY(prompts_->messages.empty());
}

void MainWindowTest::afeRadioSetsAfeType() {
  CMainDlg window(Options());
  Child<QRadioButton>(window, "afe5")->click();
  QCOMPARE(AfeType.load(), uint8_t(5));
  QCOMPARE(Child<QRadioButton>(window, "afe5")->text(), QString("AFE_DC10XX"));
  Child<QRadioButton>(window, "afe1")->click();
  QCOMPARE(AfeType.load(), uint8_t(1));
}

void MainWindowTest::settingsDialogOkWritesAndCancelDoesNot() {
  if (!PortsAreDevicePaths()) QSKIP("it types a device path, and ports are COM names here");
  const QString ini = Options().settingsPath;
  CMainDlg window(Options());

  WhenModal([](QWidget* dialog) { dialog->findChild<QPushButton*>("cancelButton")->click(); });
  Child<QPushButton>(window, "commPortButton")->click();
  QVERIFY(!QFile::exists(ini));
  QVERIFY(IsPortFree());  // the dialog neither takes nor frees a claim

  WhenModal([](QWidget* dialog) {
    dialog->findChild<QComboBox*>("portBox")->setEditText("/tmp/virtual-link-3");
    dialog->findChild<QComboBox*>("baudBox")->setCurrentText("38400");
    dialog->findChild<QComboBox*>("parityBox")->setCurrentIndex(2);
    dialog->findChild<QPushButton*>("okButton")->click();
  });
  Child<QPushButton>(window, "commPortButton")->click();
  QVERIFY(IsPortFree());
  QVERIFY(QFile::exists(ini));
  const std::string path = ini.toStdString();
  QCOMPARE(GetProfileString(path, "SerilSet", "CommPortPath", ""), std::string("/tmp/virtual-link-3"));
  QCOMPARE(GetProfileInt(path, "SerilSet", "CommPortNum", -5), 3L);
  QCOMPARE(GetProfileInt(path, "SerilSet", "BaudRate", 0), 38400L);
  QCOMPARE(GetProfileInt(path, "SerilSet", "ParityBit", 0), 2L);
  QCOMPARE(GetProfileInt(path, "SerilSet", "DataBit", 0), 8L);
  QCOMPARE(GetProfileInt(path, "SerilSet", "StopBit", -1), 0L);
  QCOMPARE(GetProfileString(path, "Communication", "CommPort", "missing"), std::string());
  QCOMPARE(FieldText(window, "statusPort"), QString("串口号:/tmp/virtual-link-3,波特率:38400,数据位:8,校验位：2"));
}

void MainWindowTest::startPollsTheVirtualBms() {
  SimProcess sim({"--cells", "4", "--sensors", "2", "--fet", "3", "--protect", "0x1001", "--hw-text", "GUI-SIM-PACK",
                  "--sw-version", "0x2b"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim.Port());
  options.start = true;
  CMainDlg window(options);
  QTRY_VERIFY(window.Polling());
  QVERIFY(!Shown(Child(window, "startButton")));
  QVERIFY(Shown(Child(window, "stopButton")));
  QVERIFY(!Child(window, "commPortButton")->isEnabled());
  QTRY_COMPARE_WITH_TIMEOUT(FieldText(window, "statusLink"), QString("读取设备成功...."), kLiveTimeoutMs);

  CPackInfoPage* page = window.PackPage();
  QTRY_COMPARE_WITH_TIMEOUT(page->BoxWidget(CPackInfoPage::kHardwareInfo)->text(), QString("GUI-SIM-PACK"),
                            kLiveTimeoutMs);
  QCOMPARE(page->BoxWidget(CPackInfoPage::kSoftwareVersion)->text(), QString("2B"));
  QCOMPARE(page->CellList()->rowCount(), 6);
  QCOMPARE(page->CellList()->item(3, 0)->text(), QString("4"));
  QVERIFY(page->BoxWidget(CPackInfoPage::kTotalVoltage)->text() != "0.0");
  QVERIFY(Shown(page->findChild<QWidget*>("chargeFetOn")));
  QVERIFY(Shown(page->findChild<QWidget*>("protectLamp12")));
  QVERIFY(!Shown(page->findChild<QWidget*>("protectLamp1")));
}

void MainWindowTest::stopWhileCycleRunsKeepsItsValues() {
  // The text register answers late, so the cycle is caught while reading.
  SimProcess sim({"--cells", "8", "--hw-text", "SLOW-PACK", "--delay-ms", "800", "--delay-reg", "0x05"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim.Port());
  CMainDlg window(options);
  window.SetPollIntervalMs(100);
  Child<QPushButton>(window, "startButton")->click();
  QTRY_COMPARE_WITH_TIMEOUT(FieldText(window, "statusLink"), QString("正在读取设备...."), kLiveTimeoutMs);
  Child<QPushButton>(window, "stopButton")->click();
  QVERIFY(!window.Polling());
  QVERIFY(Shown(Child(window, "startButton")));
  QCOMPARE(FieldText(window, "statusLink"), QString("扫描停止!"));
  // The running cycle still delivers its values; the field keeps the stop text.
  QTRY_COMPARE_WITH_TIMEOUT(window.PackPage()->BoxWidget(CPackInfoPage::kHardwareInfo)->text(), QString("SLOW-PACK"),
                            kLiveTimeoutMs);
  QCOMPARE(FieldText(window, "statusLink"), QString("扫描停止!"));
}

// A silent BMS keeps a cycle waiting for its replies; closing the window
// stops that cycle, and the port can be opened again at once.
void MainWindowTest::closingWithSilentBmsEndsPromptly() {
  SimProcess sim({"--silent"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim.Port());
  options.start = true;
  auto* window = new CMainDlg(options);
  window->show();
  QTRY_VERIFY_WITH_TIMEOUT(!sim.LogLines().empty(), kLiveTimeoutMs);  // 0x03 asked, no answer

  QElapsedTimer closing;
  closing.start();
  window->close();
  delete window;
  JoinCurrentWorker();
  QVERIFY(IsPortFree());
  SerialSettings settings;
  sim.ApplyTo(settings);
  SerialPort port;
  QVERIFY(port.Open(PortDevice(settings), 9600, 0));
  // Wine's serial layer is slower to let go of the port; either bound tells
  // a prompt close from a cycle left to run out (three registers x three
  // attempts of 2 s).
  const qint64 boundMs = PortsAreDevicePaths() ? 2500 : 5000;
  QVERIFY2(closing.elapsed() < boundMs, QByteArray::number(closing.elapsed()));
}

void MainWindowTest::ticksWaitWhileAnotherFeatureHoldsThePort() {
  SimProcess sim({"--cells", "4"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim.Port());
  CMainDlg window(options);
  window.SetPollIntervalMs(50);
  ClaimPort();  // a parameter transfer, say
  Child<QPushButton>(window, "startButton")->click();
  QTest::qWait(600);  // a dozen ticks
  QCOMPARE(FieldText(window, "statusLink"), QString("未连接!"));
  QVERIFY(sim.LogLines().empty());
  ReleasePort();
  QTRY_COMPARE_WITH_TIMEOUT(FieldText(window, "statusLink"), QString("读取设备成功...."), kLiveTimeoutMs);
  QVERIFY(!sim.LogLines().empty());
}

// The serial settings cannot be opened while a parameter read holds the
// line (the dialog would find the stored port busy and pick another), and
// are open to change again once the read has ended.
void MainWindowTest::settingsButtonWaitsForAnyJobOnTheLine() {
  SimProcess sim({"--cells", "4", "--delay-ms", "600", "--delay-reg", "0x10"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim.Port());
  CMainDlg window(options);
  auto* settingsButton = Child<QPushButton>(window, "commPortButton");
  QVERIFY(settingsButton->isEnabled());
  auto* readButton = window.ParamPage()->findChild<QPushButton*>("readButton");
  QVERIFY(readButton);
  readButton->click();
  QTRY_VERIFY(!IsPortFree());
  QTRY_VERIFY(!settingsButton->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(readButton->isEnabled(), kLiveTimeoutMs);
  QVERIFY(prompts_->messages.empty());  // the read succeeded
  QTRY_VERIFY(settingsButton->isEnabled());

  // Polling keeps it disabled by itself; Stop gives it back once the line is free.
  window.SetPollIntervalMs(50);
  Child<QPushButton>(window, "startButton")->click();
  QVERIFY(!settingsButton->isEnabled());
  QTRY_COMPARE_WITH_TIMEOUT(FieldText(window, "statusLink"), QString("读取设备成功...."), kLiveTimeoutMs);
  Child<QPushButton>(window, "stopButton")->click();
  QTRY_VERIFY_WITH_TIMEOUT(settingsButton->isEnabled(), kLiveTimeoutMs);
}

void MainWindowTest::saveDataLogsHeaderAndRows() {
  SimProcess sim({"--cells", "4", "--sensors", "2"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim.Port());
  CMainDlg window(options);
  auto* check = Child<QCheckBox>(window, "saveDataCheck");

  // Cancelled: unticked again.
  check->click();
  QVERIFY(!check->isChecked());
  QCOMPARE(prompts_->fileRequests.back().defaultSuffix, QString("xls"));
  QVERIFY(prompts_->fileRequests.back().proposedName.startsWith(QString("记录数据")));
  QVERIFY(prompts_->fileRequests.back().proposedName.endsWith(".xls"));

  // A file that cannot be created.
  prompts_->fileAnswers.push_back(dir_->filePath("no-such-folder/log.xls"));
  check->click();
  QVERIFY(!check->isChecked());
  QCOMPARE(prompts_->messages.back().text, QString("Open file error!"));
  QCOMPARE(prompts_->messages.back().caption, QString("Error"));

  const QString logPath = dir_->filePath("log.xls");
  prompts_->fileAnswers.push_back(logPath);
  check->click();
  QVERIFY(check->isChecked());
  QVERIFY(QFile::exists(logPath));
  QCOMPARE(QFileInfo(logPath).size(), qint64(0));

  window.SetPollIntervalMs(200);
  Child<QPushButton>(window, "startButton")->click();
  QTRY_VERIFY_WITH_TIMEOUT(LogLines(logPath).size() >= 2, kLiveTimeoutMs);
  Child<QPushButton>(window, "stopButton")->click();
  check->click();  // logging off
  const QStringList lines = LogLines(logPath);
  QVERIFY(lines[0].startsWith("日期(date)\t时间(time))\t总电压(voltage)\t电流(current)\tCell1\t"));
  QVERIFY(lines[0].contains("温度(temp)2\t"));
  QVERIFY(!lines[0].contains("Cell5"));
  const QStringList fields = lines[1].split('\t');
  QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d$").match(fields[0]).hasMatch());
  QVERIFY(fields[2].endsWith("V"));
  QVERIFY(fields[4].endsWith(" V"));
  const qsizetype rows = LogLines(logPath).size();
  QTest::qWait(300);
  QCOMPARE(LogLines(logPath).size(), rows);  // unticked: no more rows
}

// --save-data FILE with --start: the box is ticked, nothing asks for a file,
// and the readings go into FILE from the first one.
void MainWindowTest::saveDataOptionLogsWithoutAsking() {
  SimProcess sim({"--cells", "4", "--sensors", "2"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim.Port());
  options.start = true;
  const QString logPath = dir_->filePath("started.xls");
  options.saveData = logPath;
  const auto asked = prompts_->fileRequests.size();
  CMainDlg window(options);
  QTRY_VERIFY_WITH_TIMEOUT(LogLines(logPath).size() >= 2, kLiveTimeoutMs);
  QVERIFY(Child<QCheckBox>(window, "saveDataCheck")->isChecked());
  QCOMPARE(prompts_->fileRequests.size(), asked);
  QVERIFY(LogLines(logPath)[0].contains("Cell4\t"));
}

void MainWindowTest::cycleOutcomes_data() {
  QTest::addColumn<QStringList>("simOptions");  // empty: no simulator, a path that does not exist
  QTest::addColumn<QString>("linkText");
  QTest::addColumn<bool>("pageChanged");
  QTest::addColumn<int>("logLines");
  QTest::newRow("silent BMS") << QStringList{"--silent"} << "正在读取设备...." << false << 0;
  QTest::newRow("only 0x05") << QStringList{"--silent-reg", "0x03-0x04"} << "正在读取设备...." << false << 0;
  QTest::newRow("only 0x04") << QStringList{"--silent-reg", "0x03,0x05"} << "读取设备成功...." << true << 2;
  QTest::newRow("no such device") << QStringList{} << "打开通讯口错误" << false << 0;
}

// One cycle against each kind of BMS: what status field 1 says, and whether
// the cycle reached the pack page and the data log.
void MainWindowTest::cycleOutcomes() {
  QFETCH(QStringList, simOptions);
  std::unique_ptr<SimProcess> sim;
  MainOptions options = Options();
  options.port = NoSuchPort();
  if (!simOptions.isEmpty()) {
    std::vector<std::string> args{"--cells", "4", "--hw-text", "PACK-UNDER-TEST"};
    for (const QString& option : simOptions) args.push_back(option.toStdString());
    sim = std::make_unique<SimProcess>(args);
    QVERIFY2(sim->ok(), sim->error().c_str());
    options.port = QString::fromStdString(sim->Port());
  }
  CMainDlg window(options);
  const QString logPath = dir_->filePath("log.xls");
  prompts_->fileAnswers.push_back(logPath);
  Child<QCheckBox>(window, "saveDataCheck")->click();
  const QString pageBefore = PageText(*window.PackPage());

  RunOneCycle(window);

  QTEST(FieldText(window, "statusLink"), "linkText");
  QTEST(PageText(*window.PackPage()) != pageBefore, "pageChanged");
  QTEST(int(LogLines(logPath).size()), "logLines");
}

void MainWindowTest::pageAndLogAveragesDiffer() {
  // The page divides the pack voltage by the cells, the log takes the mean
  // of the cells; this pack tells the two apart (3.325 V and 3.310 V).
  PackStatus status;
  status.cellCount = 4;
  const uint16_t cells[] = {3300, 3307, 3314, 3321};
  std::copy(std::begin(cells), std::end(cells), status.cellVoltage);
  status.totalVoltage = 1330;

  CPackInfoPage page;
  page.ShowPackStatus(status, false);
  QCOMPARE(page.BoxWidget(CPackInfoPage::kAvgCell)->text(), QString("3.325"));

  DataLog log;
  const QString logPath = dir_->filePath("averages.xls");
  QVERIFY(log.Create(logPath.toStdString()));
  QVERIFY(log.AppendRow(status));
  const QStringList lines = LogLines(logPath);
  QCOMPARE(lines.size(), 2);
  const qsizetype column = lines[0].split('\t').indexOf("平均电压(avg cell))");
  QVERIFY(column > 0);
  QCOMPARE(lines[1].split('\t').value(column), QString("3.310 V"));
}

void MainWindowTest::firstCycleStartsOneSecondAfterStart() {
  SimProcess sim({"--cells", "4"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim.Port());
  CMainDlg window(options);
  auto* start = Child<QPushButton>(window, "startButton");
  auto* stop = Child<QPushButton>(window, "stopButton");

  // Stopped within the first second: nothing is ever sent.
  start->click();
  QTest::qWait(400);
  stop->click();
  QTest::qWait(1200);
  QVERIFY(sim.LogLines().empty());

  // Left running: the first request comes after the first tick (and the
  // worker's 100 ms settling sleep), not at once.
  QElapsedTimer sinceStart;
  start->click();
  sinceStart.start();
  QTRY_VERIFY_WITH_TIMEOUT(!sim.LogLines().empty(), kLiveTimeoutMs);
  const qint64 firstRequestMs = sinceStart.elapsed();
  QVERIFY2(firstRequestMs >= 1000 && firstRequestMs < 3000, QByteArray::number(firstRequestMs));
}

void MainWindowTest::portThatCannotOpenInEachLanguage() {
  const char* const expected[] = {"打开通讯口错误", "打開通訊口錯誤", "Open Commport error"};
  MainOptions options = Options();
  options.port = NoSuchPort();
  for (int language = 0; language < 3; ++language) {
    CMainDlg window(options);
    Child<QRadioButton>(window, QByteArray("language" + QByteArray::number(language)).constData())->click();
    RunOneCycle(window);
    QCOMPARE(FieldText(window, "statusLink"), QString::fromUtf8(expected[language]));
  }
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"

void MainWindowTest::lostLinkShowsCauseAndStaleValues() {
  auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--cells", "4"});
  QVERIFY2(sim->ok(), sim->error().c_str());
  MainOptions options = Options();
  options.port = QString::fromStdString(sim->Port());
  CMainDlg window(options);
  window.SetPollIntervalMs(100);
  Child<QPushButton>(window, "startButton")->click();
  QTRY_COMPARE_WITH_TIMEOUT(FieldText(window, "statusLink"), QString("读取设备成功...."), kLiveTimeoutMs);
  QVERIFY(Child<QLabel>(window, "statusLink")->toolTip().isEmpty());
  QVERIFY(!window.PackPage()->Stale());

  // The virtual BMS goes away with its terminal: the next open fails.
  JoinCurrentWorker();
  sim.reset();
  QTRY_COMPARE_WITH_TIMEOUT(FieldText(window, "statusLink"), QString("打开通讯口错误"), kLiveTimeoutMs);
  const QString tip = Child<QLabel>(window, "statusLink")->toolTip();
  QVERIFY2(tip.startsWith("找不到该设备 (") && tip.contains("\n请检查串口线"), qPrintable(tip));
  QVERIFY(window.PackPage()->Stale());
  QVERIFY(Shown(window.PackPage()->findChild<QLabel*>("staleNote")));
  Child<QPushButton>(window, "stopButton")->click();
}
