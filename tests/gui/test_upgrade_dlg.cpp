// The upgrade dialog: what it remembers between openings, the messages that
// stop a download before anything is sent, the wait for the port, and whole
// downloads to bms-sim's virtual bootloaders with a close attempt and a
// conversion while they run.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fstream>

#include "app/CMainDlg.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "controls/CTextProgressCtrl.h"
#include "pack/poll_engine.h"
#include "platform/serial_port.h"
#include "tests/gui/find_child.h"
#include "tests/support/hex_file.h"
#include "tests/support/scripted_link.h"
#include "tests/support/sim_process.h"
#include "ui/CUiPrompts.h"
#include "upgrade/CUpgradeDlg.h"
#include "upgrade/aa55_settings.h"

namespace {
constexpr int kDownloadTimeoutMs = 30000;

LineFactory RealPort() {
  return [] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); };
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray RawImage(int length) {
  QByteArray bytes(length, '\0');
  for (int i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 7));
  return bytes;
}
}  // namespace

class UpgradeDlgTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void firstOpeningThenRemembered();
  void textsAndAccessibleNamesInEachLanguage();
  void refusalsStartNothing();
  void portHeldPastFiveSeconds();
  void downloadsToVirtualBootloaders_data();
  void downloadsToVirtualBootloaders();
  void openedByTheMainWindowsUpgradeButton();
  void portThatDoesNotOpenSaysWhy();
  void retryAtOnceAfterAWrongChip();
  void conversionNamesItsFileOrSaysWhy();

 private:
  QString Path(const char* name) const { return dir_->filePath(name); }
  QString Settings() const { return Path("Comfig.ini"); }
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ScopedScriptedPrompts> prompts_;
};

void UpgradeDlgTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  prompts_ = std::make_unique<ScopedScriptedPrompts>();
  UiLanguage = kLangSimplified;
}

void UpgradeDlgTest::cleanup() {
  JoinCurrentWorker();
  prompts_.reset();
  UiLanguage = kLangSimplified;
}

// Must run first: the remembered values start fresh with the program.
void UpgradeDlgTest::firstOpeningThenRemembered() {
  {
    CUpgradeDlg dialog(SerialSettings{}, Settings(), RealPort());
    QCOMPARE(dialog.windowTitle(), QString("升级"));
    QCOMPARE(Child<QComboBox>(dialog, "baudBox")->currentText(), QString("38400"));
    auto* chips = Child<QComboBox>(dialog, "chipBox");
    QCOMPARE(chips->currentText(), QString("2.STM8"));
    QCOMPARE(chips->count(), 12);
    QCOMPARE(chips->itemText(0), QString("1.AVR"));
    QCOMPARE(chips->itemText(10), QString("11.STM32"));
    QCOMPARE(chips->itemText(11), QString());
    QVERIFY(Child<QLineEdit>(dialog, "pathEdit")->text().isEmpty());
    QVERIFY(Child<QLineEdit>(dialog, "pathEdit")->isReadOnly());

    // Browse: cancelled changes nothing, a choice becomes the path.
    Child<QPushButton>(dialog, "browseButton")->click();
    QVERIFY(Child<QLineEdit>(dialog, "pathEdit")->text().isEmpty());
    const QString file = Path("fw.hex");
    WriteFile(file, "not a hex file");
    prompts_->fileAnswers.push_back(file);
    Child<QPushButton>(dialog, "browseButton")->click();
    const CUiPrompts::FileRequest& request = prompts_->fileRequests.back();
    QCOMPARE(request.proposedName, QString("*.hex"));
    QCOMPARE(request.defaultSuffix, QString("hex"));
    QCOMPARE(request.filter,
             QString("Hex Files (*.hex);;Bin Files (*.bin);;Data Files (*.hex *.bin);;All Files (*.*)"));
    QCOMPARE(Child<QLineEdit>(dialog, "pathEdit")->text(), file);

    // The selections are remembered when download is pressed, even when the load fails.
    Child<QComboBox>(dialog, "baudBox")->setCurrentIndex(0);
    chips->setCurrentIndex(6);
    Child<QPushButton>(dialog, "downloadButton")->click();
    QCOMPARE(prompts_->messages.back().text, QString("读取文件错误!"));

    // A conversion does not change the remembered chip.
    chips->setCurrentIndex(3);
    Child<QPushButton>(dialog, "convertButton")->click();
  }
  CUpgradeDlg again(SerialSettings{}, Settings(), RealPort());
  QCOMPARE(Child<QComboBox>(again, "baudBox")->currentText(), QString("9600"));
  QCOMPARE(Child<QComboBox>(again, "chipBox")->currentText(), QString("7.NANO100SD3BN"));
  QCOMPARE(Child<QLineEdit>(again, "pathEdit")->text(), Path("fw.hex"));
}

void UpgradeDlgTest::textsAndAccessibleNamesInEachLanguage() {
  struct Case {
    uint8_t lang;
    const char *baud, *chip, *path, *time, *download, *convert;
  };
  for (const Case& c : {Case{kLangSimplified, "波特率", "芯片类型", "路径", "下载时间", "下载", "PLX文件转换"},
                        Case{kLangTraditional, "波特率", "晶片類型", "路徑", "下載時間", "下載", "PLX檔案轉換"},
                        Case{kLangEnglish, "baud rate", "chip type", "Path", "Time", "DownLoad", "Convert to PLX"}}) {
    UiLanguage = c.lang;
    CUpgradeDlg dialog(SerialSettings{}, Settings(), RealPort());
    QCOMPARE(Child<QLabel>(dialog, "baudLabel")->text(), QString(c.baud));
    QCOMPARE(Child<QLabel>(dialog, "chipLabel")->text(), QString(c.chip));
    QCOMPARE(Child<QLabel>(dialog, "pathLabel")->text(), QString(c.path));
    QCOMPARE(Child<QLabel>(dialog, "timeLabel")->text(), QString(c.time));
    QCOMPARE(Child<QPushButton>(dialog, "downloadButton")->text(), QString(c.download));
    QCOMPARE(Child<QPushButton>(dialog, "browseButton")->text(), QString("..."));
    QCOMPARE(Child<QPushButton>(dialog, "convertButton")->text(), QString(c.convert));
    QCOMPARE(Child(dialog, "baudBox")->accessibleName(), QString(c.baud));
    QCOMPARE(Child(dialog, "chipBox")->accessibleName(), QString(c.chip));
    QCOMPARE(Child(dialog, "pathEdit")->accessibleName(), QString(c.path));
    QCOMPARE(Child(dialog, "downloadButton")->accessibleName(), QString(c.download));
    for (const char* name : {"browseButton", "convertButton", "progressBar", "elapsedLabel"})
      QVERIFY2(!Child(dialog, name)->accessibleName().isEmpty(), name);
  }
}

void UpgradeDlgTest::refusalsStartNothing() {
  const QString hex = Path("fw.hex");
  WriteFile(hex, ":038800000102036F\r\n:00000001FF\r\n");
  const QString endOnly = Path("end.hex");
  WriteFile(endOnly, ":00000001FF\r\n");
  const QString big = Path("big.bin");
  WriteFile(big, RawImage(64000));
  const QString low = Path("low.hex");  // data at 0x0000, below the STM8 application area
  WriteFile(low, ":03000000010203F7\r\n:00000001FF\r\n");
  struct Case {
    QString path;
    int chip;
    QString caption, text;
  };
  const std::vector<Case> cases = {
      {QString(), 1, "Error", "文件路径为空，请选择HEX文件!"},
      {hex, 11, "Error", "目前暂时不支持此IC!"},
      {hex, 10, "Error", "目前暂时不支持此IC!"},
      {hex, 3, "错误", "读取文件错误!"},
      {big, 5, "错误", "文件与芯片不符合，请选择正确文件或者芯片"},
      {endOnly, 1, "错误", "文件中没有此芯片的数据，请选择正确文件或者芯片"},
      {Path("missing.hex"), 1, "错误", "打开文件错误!"},
      {low, 1, "错误", "文件与选中型号不对应!\n文件的数据位于 0x0000-0x0002；2.STM8 接受 0x8800-0x17FFF。"},
  };
  CUpgradeDlg dialog(SerialSettings{}, Settings(), RealPort());
  auto* bar = Child<CTextProgressCtrl>(dialog, "progressBar");
  for (const Case& c : cases) {
    bar->SetPos(100);  // the bar of an earlier download
    Child<QLineEdit>(dialog, "pathEdit")->setText(c.path);
    Child<QComboBox>(dialog, "chipBox")->setCurrentIndex(c.chip);
    Child<QPushButton>(dialog, "downloadButton")->click();
    QCOMPARE(prompts_->messages.back().caption, c.caption);
    QCOMPARE(prompts_->messages.back().text, c.text);
    QCOMPARE(prompts_->messages.back().icon, CUiPrompts::Icon::Error);
    QVERIFY(Child(dialog, "downloadButton")->isEnabled());
    QVERIFY(Child(dialog, "chipBox")->isEnabled());
    QVERIFY(dialog.Image() == nullptr);
    QCOMPARE(bar->Pos(), 0);  // no stale full bar beside a refusal
  }
  QTest::qWait(50);  // timer ticks, were one started
  QVERIFY(IsPortFree());
  QVERIFY(!dialog.Downloading());
}

void UpgradeDlgTest::portHeldPastFiveSeconds() {
  const QString hex = Path("fw.hex");
  WriteFile(hex, ":038800000102036F\r\n:00000001FF\r\n");
  VirtualClock clock;
  CUpgradeDlg dialog(SerialSettings{}, Settings(), RealPort(), nullptr, &clock);
  Child<QLineEdit>(dialog, "pathEdit")->setText(hex);
  Child<QComboBox>(dialog, "chipBox")->setCurrentIndex(1);
  ClaimPort();  // the main window's poll, say
  Child<QPushButton>(dialog, "downloadButton")->click();
  for (const char* name : {"baudBox", "chipBox", "browseButton", "downloadButton"})
    QVERIFY2(!Child(dialog, name)->isEnabled(), name);
  QVERIFY(Child(dialog, "convertButton")->isEnabled());

  clock.Advance(CUpgradeDlg::kPortWaitMs);
  dialog.OnPortWaitTick();
  QVERIFY(prompts_->messages.empty());
  clock.Advance(1);
  dialog.OnPortWaitTick();
  ReleasePort();
  QCOMPARE(prompts_->messages.size(), size_t{1});
  QCOMPARE(prompts_->messages.back().caption, QString("错误"));
  QCOMPARE(prompts_->messages.back().text, QString("通讯端口被占用，请稍后重试."));
  QCOMPARE(prompts_->messages.back().icon, CUiPrompts::Icon::Question);
  QVERIFY(Child(dialog, "browseButton")->isEnabled());
  QVERIFY(Child(dialog, "downloadButton")->isEnabled());
  QVERIFY(!Child(dialog, "baudBox")->isEnabled());
  QVERIFY(!Child(dialog, "chipBox")->isEnabled());
  QTest::qWait(50);
  QVERIFY(!dialog.Downloading());  // the wait is over, even with the port free again
}

void UpgradeDlgTest::downloadsToVirtualBootloaders_data() {
  QTest::addColumn<QString>("bootloader");
  QTest::addColumn<int>("chip");
  QTest::addColumn<int>("lang");
  QTest::addColumn<QString>("running");
  QTest::addColumn<QStringList>("faults");  // bms-sim options
  QTest::addColumn<QString>("result");
  QTest::addRow("zh_CN BB-CRC, HEX") << "bb-crc" << 2 << int(kLangSimplified) << "正在升级，请等待升级完成后再关闭。"
                                     << QStringList() << "升级成功!";
  QTest::addRow("en AA55, raw image") << "aa55" << 5 << int(kLangEnglish)
                                      << "A download is running. Please wait for it to end before closing."
                                      << QStringList() << "Upgrade success!";
  QTest::addRow("zh_TW BB-SUM, HEX") << "bb-sum" << 1 << int(kLangTraditional) << "正在升級，請等待升級完成後再關閉。"
                                     << QStringList() << "升級成功!";
  QTest::addRow("en BB-CRC, block 3 refused")
      << "bb-crc" << 2 << int(kLangEnglish) << "A download is running. Please wait for it to end before closing."
      << QStringList{"--refuse-block-always", "2"}
      << "The upgrade failed. Please try again!\nStopped at block 3 of 4: the bootloader did not accept it. "
         "The bootloader is still waiting: press DownLoad again before power-cycling the pack.";
}

// The image the bootloader assembles must be the file's; meanwhile the
// dialog cannot be closed and a conversion leaves the download's image alone.
void UpgradeDlgTest::downloadsToVirtualBootloaders() {
  QFETCH(QString, bootloader);
  QFETCH(int, chip);
  QFETCH(int, lang);
  QFETCH(QString, running);
  QFETCH(QStringList, faults);
  QFETCH(QString, result);
  const bool succeeds = faults.isEmpty();
  UiLanguage = static_cast<uint8_t>(lang);
  const QString out = Path("assembled.bin");
  std::vector<std::string> simOptions = {"--bootloader", bootloader.toStdString(), "--image-out",
                                         SimProcess::PathForSim(out.toStdString())};
  QString file;
  QByteArray expected;
  if (chip == 5) {
    file = Path("wmq.bin");
    expected = RawImage(1000);
    WriteFile(file, expected);
    Aa55Settings wake{{0x0B, 0xAD, 0xC0, 0xDE}, {0xA5, 0xA5, 0xFE, 0xED, 0xF0, 0x0D}};
    QVERIFY(SaveAa55Settings(Settings().toStdString(), wake));
    simOptions.insert(simOptions.end(), {"--aa55-wake", "0badc0de", "--aa55-answer", "a5a5feedf00d"});
  } else {
    file = Path("stm8_app.hex");
    QVERIFY(QFile::copy(QString(BMS_TEST_DATA_DIR) + "/upgrade/stm8_app.ihx", file));
    FirmwareImage image;
    QCOMPARE(LoadHexImage(file.toStdString(), *FindChipProfile(chip), image), LoadResult::kOk);
    expected = QByteArray(reinterpret_cast<const char*>(image.data.data()), image.blockCount * 128);
  }
  for (const QString& option : faults) simOptions.push_back(option.toStdString());
  SimProcess sim(simOptions);
  QVERIFY2(sim.ok(), sim.error().c_str());
  SerialSettings settings;
  sim.ApplyTo(settings);

  CUpgradeDlg dialog(settings, Settings(), RealPort());
  dialog.show();
  Child<QLineEdit>(dialog, "pathEdit")->setText(file);
  Child<QComboBox>(dialog, "chipBox")->setCurrentIndex(chip);
  Child<QPushButton>(dialog, "downloadButton")->click();
  QTRY_VERIFY(dialog.Downloading());
  QCOMPARE(Child<QLabel>(dialog, "elapsedLabel")->text(), QString("   0 S"));
  QVERIFY(!IsPortFree());
  const std::shared_ptr<const FirmwareImage> sending = dialog.Image();
  const std::vector<uint8_t> before = sending->data;

  QVERIFY(!dialog.close());
  QVERIFY(dialog.isVisible());
  QCOMPARE(prompts_->messages.back().text, running);
  Child<QPushButton>(dialog, "convertButton")->click();
  QVERIFY(dialog.Image() == sending);
  QVERIFY(sending->data == before);
  // README pictures: BMS_UPGRADE_SCREENSHOT=folder, under Xvfb.
  if (qEnvironmentVariableIsSet("BMS_UPGRADE_SCREENSHOT")) {
    (void)QTest::qWaitFor([&] { return Child<CTextProgressCtrl>(dialog, "progressBar")->Pos() >= 50; });
    const QString tag = QString(QTest::currentDataTag()).section(' ', 0, 0);
    dialog.grab().save(qEnvironmentVariable("BMS_UPGRADE_SCREENSHOT") + "/upgrade-" + tag + ".png");
  }

  QTRY_VERIFY_WITH_TIMEOUT(!dialog.Downloading(), kDownloadTimeoutMs);
  QCOMPARE(prompts_->messages.back().caption, QString(succeeds ? "OK" : "Error"));
  QCOMPARE(prompts_->messages.back().text, result);
  QCOMPARE(prompts_->messages.back().icon, succeeds ? CUiPrompts::Icon::Information : CUiPrompts::Icon::Error);
  QVERIFY(Child(dialog, "chipBox")->isEnabled());
  QVERIFY(Child(dialog, "downloadButton")->isEnabled());
  QTRY_VERIFY(IsPortFree());
  if (succeeds) {
    QTRY_COMPARE(ReadAll(out), expected);
  } else {
    QVERIFY(!QFile::exists(out));
  }
  QVERIFY(dialog.close());
}

void UpgradeDlgTest::portThatDoesNotOpenSaysWhy() {
  const QString file = Path("stm8_app.hex");
  QVERIFY(QFile::copy(QString(BMS_TEST_DATA_DIR) + "/upgrade/stm8_app.ihx", file));
  SerialSettings settings;
  settings.portPath = "/nonexistent/ttyUSB9";
  CUpgradeDlg dialog(settings, Settings(), RealPort());
  dialog.show();
  Child<QLineEdit>(dialog, "pathEdit")->setText(file);
  Child<QPushButton>(dialog, "downloadButton")->click();
  QTRY_COMPARE(prompts_->messages.size(), size_t(1));
  // The fixed text first, then the cause with the system's words and what to do.
  const QStringList lines = prompts_->messages[0].text.split('\n');
  QCOMPARE(lines.size(), 3);
  QCOMPARE(lines[0], QString("打开设备失败!"));
  QVERIFY2(lines[1].startsWith("找不到该设备 ("), qPrintable(lines[1]));
}

// The technician's way: the live view polls, a download with the wrong chip
// (BB-SUM against a BB-CRC bootloader) fails, and the poll then waits on a
// BMS that has handed the line to its bootloader.  The failure says the
// bootloader answered nothing to BB-SUM, and DownLoad with the right chip
// pressed at once starts and succeeds instead of finding the port busy.
void UpgradeDlgTest::retryAtOnceAfterAWrongChip() {
  UiLanguage = kLangEnglish;
  const QString out = Path("assembled.bin");
  SimProcess sim({"--bootloader", "bb-crc", "--image-out", SimProcess::PathForSim(out.toStdString())});
  QVERIFY2(sim.ok(), sim.error().c_str());
  SerialSettings settings;
  sim.ApplyTo(settings);
  const QString file = Path("stm8_app.hex");
  QVERIFY(QFile::copy(QString(BMS_TEST_DATA_DIR) + "/upgrade/stm8_app.ihx", file));

  PollEngine poll([] { return std::unique_ptr<SerialLine>(std::make_unique<SerialPort>()); }, {});
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] { poll.Tick(settings); });
  ticks.start(50);

  CUpgradeDlg dialog(settings, Settings(), RealPort());
  Child<QLineEdit>(dialog, "pathEdit")->setText(file);
  Child<QComboBox>(dialog, "chipBox")->setCurrentIndex(1);  // 2.STM8: BB-SUM
  Child<QPushButton>(dialog, "downloadButton")->click();
  QTRY_VERIFY_WITH_TIMEOUT(dialog.Downloading(), 6000);
  QTRY_VERIFY_WITH_TIMEOUT(!dialog.Downloading(), 60000);
  QCOMPARE(prompts_->messages.size(), size_t{1});
  const QString failure = prompts_->messages.back().text;
  QVERIFY2(failure.startsWith("The upgrade failed. Please try again!\nThe bootloader answered nothing to the BB-SUM "
                              "handshake, the protocol that 2.STM8 expects."),
           qPrintable(failure));
  QVERIFY2(failure.contains("BB-CRC: 3, 5, 7, 8, 9, 10"), qPrintable(failure));

  // While the technician reads the message the live view takes the line
  // again and waits on the BMS, which now only speaks to its bootloader.
  QTRY_VERIFY(poll.CycleRunning() && !IsPortFree());
  QTest::qWait(200);
  Child<QComboBox>(dialog, "chipBox")->setCurrentIndex(2);  // 3.STM8-NEW-BOOTLOADER: BB-CRC
  Child<QPushButton>(dialog, "downloadButton")->click();
  QTRY_VERIFY_WITH_TIMEOUT(!dialog.Downloading() && prompts_->messages.size() == 2, kDownloadTimeoutMs);
  QCOMPARE(prompts_->messages.back().text, QString("Upgrade success!"));
  FirmwareImage image;
  QCOMPARE(LoadHexImage(file.toStdString(), *FindChipProfile(2), image), LoadResult::kOk);
  QTRY_COMPARE(ReadAll(out), QByteArray(reinterpret_cast<const char*>(image.data.data()), image.blockCount * 128));
  ticks.stop();
}

void UpgradeDlgTest::openedByTheMainWindowsUpgradeButton() {
  CMainDlg window(MainOptions{Settings(), std::nullopt, false, false});
  bool seen = false;
  QTimer::singleShot(0, [&seen] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    auto* dialog = qobject_cast<CUpgradeDlg*>(QApplication::activeModalWidget());
    seen = dialog != nullptr;
    QApplication::activeModalWidget()->close();
  });
  Child<QPushButton>(window, "upgradeButton")->click();
  QVERIFY(seen);
}

void UpgradeDlgTest::conversionNamesItsFileOrSaysWhy() {
  UiLanguage = kLangEnglish;
  CUpgradeDlg dialog(SerialSettings{}, Settings(), RealPort());
  QSignalSpy written(&dialog, &CUpgradeDlg::FileWritten);
  Child<QLineEdit>(dialog, "pathEdit")->clear();
  Child<QPushButton>(dialog, "convertButton")->click();
  QCOMPARE(prompts_->messages.size(), size_t(1));  // no file: said so, nothing written
  QCOMPARE(written.count(), 0);

  const QString hex = Path("app.hex");
  QVERIFY(WriteTestHex(hex.toStdString(), 0x8800, 64, [](size_t at) { return static_cast<uint8_t>(at); }));
  Child<QLineEdit>(dialog, "pathEdit")->setText(hex);
  Child<QPushButton>(dialog, "convertButton")->click();
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QCOMPARE(written.count(), 1);
  QCOMPARE(written[0][0].toString(), hex + "1");
  QVERIFY(QFile::exists(hex + "1"));

  Child<QLineEdit>(dialog, "pathEdit")->setText(Path("missing.hex"));
  Child<QPushButton>(dialog, "convertButton")->click();
  QCOMPARE(prompts_->messages.size(), size_t(2));  // a file that does not open: said so
  QCOMPARE(written.count(), 1);
}

QTEST_MAIN(UpgradeDlgTest)
#include "test_upgrade_dlg.moc"
