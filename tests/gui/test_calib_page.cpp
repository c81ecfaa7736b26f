// The calibration page: the live column, the entries and their checks, the
// port wait, and the calibration and resistance sequences against a bms-sim
// process on a pseudo-terminal, run on a worker while the window responds.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QValidator>
#include <QtTest>

#include "app/CMainDlg.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "calib/CCalibPage.h"
#include "tests/gui/find_child.h"
#include "tests/gui/message_box_shot.h"
#include "tests/support/scripted_link.h"
#include "tests/support/sim_process.h"
#include "ui/CUiPrompts.h"

namespace {
constexpr int kSequenceTimeoutMs = 20000;

QString Text(const QWidget& page, const QString& name) { return Child<QLineEdit>(page, name)->text(); }
void Type(const QWidget& page, const QString& name, const QString& text) {
  Child<QLineEdit>(page, name)->setText(text);
}
void Click(const QWidget& page, const char* name) { Child<QPushButton>(page, name)->click(); }

SerialSettings SettingsFor(const SimProcess& sim) {
  SerialSettings settings;
  sim.ApplyTo(settings);
  return settings;
}

// The request log without time stamps ("write 0xB4 0CE4 ok").
QStringList Requests(const SimProcess& sim) {
  QStringList lines;
  for (const std::string& line : sim.LogLines()) lines << QString::fromStdString(line.substr(line.find(' ') + 1));
  return lines;
}

const QString kEnter = "write 0x00 3A1D ok";
const QString kProbe = "read 0x2E - ok";
const QString kExit = "write 0x01 2828 ok";

// Scripted prompts that also note whether the port was free when each box
// came up.
class Prompts : public ScopedScriptedPrompts {
 public:
  Answer Message(QWidget* parent, const QString& caption, const QString& text, Icon icon, Buttons buttons) override {
    portFreeAtMessage.push_back(IsPortFree());
    return ScopedScriptedPrompts::Message(parent, caption, text, icon, buttons);
  }
  QStringList Texts() const {
    QStringList texts;
    for (const Shown& shown : messages) texts << shown.text;
    return texts;
  }
  std::vector<bool> portFreeAtMessage;
};
}  // namespace

class CalibPageTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void startsWithZerosAndEmptyTemperatures();
  void liveReadingsFillAndEmptyTheColumn();
  void languageSwitchRelabelsAndRenamesBoxes();
  void entriesThatAreNoNumberAreNamedAndNothingStarts_data();
  void entriesThatAreNoNumberAreNamedAndNothingStarts();
  void currentChecks_data();
  void currentChecks();
  void doubtfulCurrentIsConfirmedFirst_data();
  void doubtfulCurrentIsConfirmedFirst();
  void cell5OnlyWritesItsRegister();
  void allZeroSaysCalibrationIsInvalid();
  void currentEntriesReachTheirRegisters();
  void laterButtonReplacesThePendingCommand();
  void portHeldPastTheWaitSendsNothing();
  void resistanceWriteThenRead();
  void resistanceReadFillsOnlyThePacksCells();
  void windowRespondsWhileASilentBmsIsCalibrated();
  void mainWindowFeedsTheLiveColumn();
  void confirmationScreenshots();

 private:
  std::unique_ptr<Prompts> prompts_;
};

void CalibPageTest::init() {
  UiLanguage = kLangEnglish;
  prompts_ = std::make_unique<Prompts>();
}

void CalibPageTest::cleanup() {
  prompts_.reset();
  JoinCurrentWorker();
  ReleasePort();
}

void CalibPageTest::startsWithZerosAndEmptyTemperatures() {
  SerialSettings settings;
  CCalibPage page(settings);
  for (int k = 1; k <= 32; ++k) {
    QCOMPARE(Text(page, QString("calibCell%1").arg(k)), QString("0"));
    QCOMPARE(Text(page, QString("resistanceCell%1").arg(k)), QString("0"));
    QCOMPARE(Text(page, QString("liveCell%1").arg(k)), QString());
  }
  for (int i = 1; i <= 8; ++i) QCOMPARE(Text(page, QString("calibNtc%1").arg(i)), QString());
  QCOMPARE(Text(page, "chargeEntry"), QString("0"));
  QCOMPARE(Text(page, "dischargeEntry"), QString("0"));
  QVERIFY(Child<QLineEdit>(page, "liveCell1")->isReadOnly());
  QVERIFY(Child<QLineEdit>(page, "liveCurrent")->isReadOnly());
  // The resource texts until the first language switch.
  QCOMPARE(Child<QPushButton>(page, "calibrateButton")->text(), QString("校准电压"));
  QCOMPARE(Child<QPushButton>(page, "idleCurrentButton")->text(), QString("静态校准"));
  QCOMPARE(Child<QPushButton>(page, "readResistanceButton")->text(), QString("读取内阻"));
  // Digits only in the calibration and current boxes, a sign in the
  // resistance boxes, a decimal in the temperature boxes.
  const struct {
    const char* box;
    QString text;
    bool accepted;
  } typing[] = {{"calibCell1", "3300", true},      {"calibCell1", "-1", false},       {"chargeEntry", "12a", false},
                {"resistanceCell1", "-200", true}, {"resistanceCell1", "2.5", false}, {"calibNtc1", "-12.5", true},
                {"calibNtc1", "warm", false}};
  for (const auto& t : typing) {
    QString text = t.text;
    int pos = 0;
    const bool accepted = Child<QLineEdit>(page, t.box)->validator()->validate(text, pos) == QValidator::Acceptable;
    QVERIFY2(accepted == t.accepted, qPrintable(QString("%1 <- %2").arg(t.box, t.text)));
  }
}

void CalibPageTest::liveReadingsFillAndEmptyTheColumn() {
  SerialSettings settings;
  CCalibPage page(settings);
  PackStatus full;
  full.cellCount = 32;
  full.ntcCount = 8;
  std::fill(std::begin(full.cellVoltage), std::end(full.cellVoltage), 3000);
  std::fill(std::begin(full.ntcTemp), std::end(full.ntcTemp), 2731);
  page.ShowLiveReadings(full);
  QCOMPARE(Text(page, "liveCell32"), QString("3000mV"));

  PackStatus status;
  status.cellCount = 13;
  status.ntcCount = 2;
  for (int k = 0; k < 13; ++k) status.cellVoltage[k] = static_cast<uint16_t>(3300 + k);
  status.ntcTemp[0] = 3031;
  status.ntcTemp[1] = 2626;
  status.current = static_cast<uint16_t>(-50);
  page.ShowLiveReadings(status);
  QCOMPARE(Text(page, "liveCell1"), QString("3300mV"));
  QCOMPARE(Text(page, "liveCell13"), QString("3312mV"));
  for (int k = 14; k <= 32; ++k) QCOMPARE(Text(page, QString("liveCell%1").arg(k)), QString());
  QCOMPARE(Text(page, "liveNtc1"), QString("30.0C"));
  QCOMPARE(Text(page, "liveNtc2"), QString("-10.5C"));
  for (int i = 3; i <= 8; ++i) QCOMPARE(Text(page, QString("liveNtc%1").arg(i)), QString());
  QCOMPARE(Text(page, "liveCurrent"), QString("-500"));
}

void CalibPageTest::languageSwitchRelabelsAndRenamesBoxes() {
  SerialSettings settings;
  CCalibPage page(settings);
  const auto button = [&](const char* name) { return Child<QPushButton>(page, name)->text(); };

  page.ApplyLanguage();
  QCOMPARE(Child<QGroupBox>(page, "cellGroup")->title(), QString("Voltage temperature calibration"));
  QCOMPARE(button("calibrateButton"), QString("Calibration"));
  QCOMPARE(button("dischargeCurrentButton"), QString("DSG current"));
  QCOMPARE(button("readResistanceButton"), QString("Read resistances"));
  QCOMPARE(Child<QLineEdit>(page, "calibCell5")->accessibleName(), QString("Cell5 Calib"));
  QCOMPARE(Child<QLineEdit>(page, "liveNtc2")->accessibleName(), QString("NTC2 Actual"));
  QCOMPARE(Child<QLineEdit>(page, "resistanceCell30")->accessibleName(), QString("Cell30 Int Res0.1mR"));
  QCOMPARE(Child<QLineEdit>(page, "liveCurrent")->accessibleName(), QString("Actual current"));

  UiLanguage = kLangSimplified;
  page.ApplyLanguage();
  QCOMPARE(button("readResistanceButton"), QString("读取内阻"));
  QCOMPARE(button("writeResistanceButton"), QString("写入内阻"));
  QCOMPARE(Child<QGroupBox>(page, "currentGroup")->title(), QString("电流校准"));
  QCOMPARE(Child<QLineEdit>(page, "calibCell5")->accessibleName(), QString("Cell5 校准值"));
  QCOMPARE(Child<QLineEdit>(page, "liveNtc2")->accessibleName(), QString("NTC2 实际值"));
  QCOMPARE(Child<QLineEdit>(page, "chargeEntry")->accessibleName(), QString("充电电流校准"));

  UiLanguage = kLangTraditional;
  page.ApplyLanguage();
  QCOMPARE(button("idleCurrentButton"), QString("靜態電流校準"));
  QCOMPARE(button("readResistanceButton"), QString("讀取內阻"));
  QCOMPARE(Child<QLineEdit>(page, "calibCell9")->accessibleName(), QString("Cell9 校準值"));
  QCOMPARE(Child<QLineEdit>(page, "dischargeEntry")->accessibleName(), QString("放電電流校準"));
}

// Settings without a port: a command that got past its checks ends with the
// open-failed message, so every message other than that one was a refusal.
void CalibPageTest::entriesThatAreNoNumberAreNamedAndNothingStarts_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("message");
  QTest::newRow("empty cell") << "calibCell5"
                              << ""
                              << "calibrateButton"
                              << "Cell5 Calib: \"\" is not a whole number from 0 to 65535. Please correct it "
                                 "and try again.";
  QTest::newRow("cell above 16 bits") << "calibCell32"
                                      << "70000"
                                      << "chargeCurrentButton"
                                      << "Cell32 Calib: \"70000\" is not a whole number from 0 to 65535. Please "
                                         "correct it and try again.";
  QTest::newRow("sign alone") << "resistanceCell3"
                              << "-"
                              << "writeResistanceButton"
                              << "Cell3 Int Res0.1mR: \"-\" is not a whole number from -32768 to 32767. Please "
                                 "correct it and try again.";
  QTest::newRow("temperature without digits")
      << "calibNtc2"
      << "-."
      << "calibrateButton"
      << "NTC2 Calib: \"-.\" is not a temperature from -273.1 to 6280.4 °C. Please correct it and try again.";
}

void CalibPageTest::entriesThatAreNoNumberAreNamedAndNothingStarts() {
  QFETCH(QString, box);
  QFETCH(QString, text);
  QFETCH(QString, button);
  QFETCH(QString, message);
  SerialSettings settings;
  CCalibPage page(settings);
  page.ApplyLanguage();
  Type(page, "chargeEntry", "1000");
  Type(page, box, text);
  Click(page, qPrintable(button));
  QTRY_COMPARE(prompts_->messages.size(), size_t(1));
  QCOMPARE(prompts_->messages[0].text, message);
  QCOMPARE(prompts_->messages[0].caption, QString("ERROR"));
  QVERIFY(prompts_->messages[0].icon == CUiPrompts::Icon::Error);
  QTest::qWait(100);
  QCOMPARE(prompts_->messages.size(), size_t(1));  // nothing went on to open the port
}

void CalibPageTest::currentChecks_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("entry");
  QTest::addColumn<QString>("live");
  QTest::addColumn<bool>("asked");  // a doubtful live current is put to the technician first
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("caption");
  const QString zero = "0 current calibration must not be used";
  const QString accepted = "Failed to open serial port. Please try again!";
  // clang-format off
  QTest::newRow("charge 99") << "chargeCurrentButton" << "99" << "0" << false << zero << "ERROR";
  QTest::newRow("charge while discharging") << "chargeCurrentButton" << "100" << "-50" << false
                                            << "The charging current cannot be calibrated in the discharge!"
                                            << "ERROR";
  QTest::newRow("charge, live 2000") << "chargeCurrentButton" << "2000" << "2000" << false << accepted << "Error";
  QTest::newRow("charge, live box empty") << "chargeCurrentButton" << "100" << "" << true << accepted << "Error";
  QTest::newRow("charge, live 100") << "chargeCurrentButton" << "2000" << "100" << true << accepted << "Error";
  QTest::newRow("discharge 0") << "dischargeCurrentButton" << "0" << "0" << false << zero << "ERROR";
  QTest::newRow("discharge 5") << "dischargeCurrentButton" << "5" << "-2000" << false << accepted << "Error";
  QTest::newRow("discharge, live 100") << "dischargeCurrentButton" << "2000" << "100" << true << accepted << "Error";
  QTest::newRow("discharge, live 101") << "dischargeCurrentButton" << "2000" << "101" << false
                                       << "The discharge current cannot be calibrated while charging!"
                                       << "ERROR";
  // clang-format on
}

void CalibPageTest::currentChecks() {
  QFETCH(QString, button);
  QFETCH(QString, entry);
  QFETCH(QString, live);
  QFETCH(bool, asked);
  QFETCH(QString, message);
  QFETCH(QString, caption);
  SerialSettings settings;
  CCalibPage page(settings);
  prompts_->answers = {CUiPrompts::Answer::Yes};
  Type(page, button == "chargeCurrentButton" ? "chargeEntry" : "dischargeEntry", entry);
  Type(page, "liveCurrent", live);
  Click(page, qPrintable(button));
  const size_t result = asked ? 1 : 0;
  QTRY_COMPARE(prompts_->messages.size(), result + 1);
  if (asked) QCOMPARE(prompts_->messages[0].caption, QString("Confirm"));
  // A port that did not open says why on the lines after the fixed text.
  QCOMPARE(prompts_->messages[result].text.section('\n', 0, 0), message);
  QCOMPARE(prompts_->messages[result].caption, caption);
  QVERIFY(prompts_->messages[result].icon == CUiPrompts::Icon::Error);
}

// The idle calibration with current flowing, and the current calibrations
// with none, ask first and name the current they see; No sends nothing, Yes
// runs the calibration.
void CalibPageTest::doubtfulCurrentIsConfirmedFirst_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("liveWord");  // the BMS's current word, 10 mA; -1 for no reading yet
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("question");
  QTest::addColumn<QString>("written");
  // clang-format off
  QTest::newRow("idle at 2.1 A") << "idleCurrentButton" << 210 << int(kLangEnglish)
      << "The BMS reads 2.1 A; idle calibration expects no current: the current flowing now would become the zero "
         "point.\n\nCalibrate anyway?"
      << "write 0xAD 0000 ok";
  QTest::newRow("idle at -2.1 A, Simplified") << "idleCurrentButton" << -210 << int(kLangSimplified)
      << "BMS读到-2.1 A的电流；静态电流校准要求没有电流：此时流过的电流会被当作零点。\n\n仍要校准吗？"
      << "write 0xAD 0000 ok";
  QTest::newRow("idle, no reading, Traditional") << "idleCurrentButton" << -1 << int(kLangTraditional)
      << "尚未讀到BMS的實際電流，無法檢查是否沒有電流流過。請先按「開始」讀取電池包。\n\n仍要校準嗎？"
      << "write 0xAD 0000 ok";
  QTest::newRow("discharge with none flowing") << "dischargeCurrentButton" << 3 << int(kLangEnglish)
      << "The BMS reads 0.03 A; discharge calibration expects the discharge current of 2.0 A to flow now."
         "\n\nCalibrate anyway?"
      << "write 0xAF 00C8 ok";
  // clang-format on
}

void CalibPageTest::doubtfulCurrentIsConfirmedFirst() {
  QFETCH(QString, button);
  QFETCH(int, liveWord);
  QFETCH(int, language);
  QFETCH(QString, question);
  QFETCH(QString, written);
  SimProcess sim({"--current", "0"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  UiLanguage = static_cast<uint8_t>(language);
  CCalibPage page(settings);
  Type(page, "dischargeEntry", "2000");
  if (liveWord != -1) {
    PackStatus status;
    status.current = static_cast<uint16_t>(liveWord);
    page.ShowLiveReadings(status);
  }

  prompts_->answers = {CUiPrompts::Answer::No};
  Click(page, qPrintable(button));
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QCOMPARE(prompts_->messages[0].text, question);
  QVERIFY(prompts_->messages[0].icon == CUiPrompts::Icon::Warning);
  QTest::qWait(100);
  QVERIFY(!page.SequenceRunning());
  QVERIFY(sim.LogLines().empty());

  prompts_->answers = {CUiPrompts::Answer::Yes};
  Click(page, qPrintable(button));
  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(3), kSequenceTimeoutMs);
  QCOMPARE(prompts_->messages[1].text, question);
  QCOMPARE(Requests(sim), (QStringList{kEnter, kProbe, written, kExit}));
}

void CalibPageTest::cell5OnlyWritesItsRegister() {
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  CCalibPage page(settings);
  page.ApplyLanguage();
  Type(page, "calibCell5", "3300");
  Click(page, "calibrateButton");
  QTRY_VERIFY(page.SequenceRunning());
  QCOMPARE(Child<QLabel>(page, "activityText")->text(), QString("Calibrating…"));
  QVERIFY(!Child<QPushButton>(page, "readResistanceButton")->isEnabled());

  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(1), kSequenceTimeoutMs);
  QCOMPARE(prompts_->messages[0].text, QString("Calibration successful!"));
  QCOMPARE(prompts_->messages[0].caption, QString("Prompt"));
  QVERIFY(prompts_->messages[0].icon == CUiPrompts::Icon::Information);
  QCOMPARE(prompts_->portFreeAtMessage, std::vector<bool>{true});
  QCOMPARE(Requests(sim), (QStringList{kEnter, kProbe, "write 0xB4 0CE4 ok", kExit}));
  QVERIFY(!page.SequenceRunning());
  QCOMPARE(Child<QLabel>(page, "activityText")->text(), QString());
  QVERIFY(Child<QPushButton>(page, "readResistanceButton")->isEnabled());
}

void CalibPageTest::allZeroSaysCalibrationIsInvalid() {
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  CCalibPage page(settings);
  Type(page, "calibNtc1", "");
  Click(page, "calibrateButton");
  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(1), kSequenceTimeoutMs);
  QCOMPARE(prompts_->messages[0].text, QString("All values are 0, calibration is invalid!"));
  QCOMPARE(Requests(sim), (QStringList{kEnter, kProbe, kExit}));
}

void CalibPageTest::currentEntriesReachTheirRegisters() {
  SimProcess sim({"--current", "0"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  CCalibPage page(settings);
  Type(page, "chargeEntry", "1000");
  Type(page, "dischargeEntry", "5");
  Type(page, "liveCurrent", "1000");
  Click(page, "chargeCurrentButton");
  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(1), kSequenceTimeoutMs);
  Type(page, "liveCurrent", "-1000");
  Click(page, "dischargeCurrentButton");
  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(2), kSequenceTimeoutMs);
  QCOMPARE(prompts_->Texts(), (QStringList{"Calibration successful!", "Calibration successful!"}));
  QCOMPARE(Requests(sim), (QStringList{kEnter, kProbe, "write 0xAE 0064 ok", kExit,  //
                                       kEnter, kProbe, "write 0xAF 0000 ok", kExit}));
}

void CalibPageTest::laterButtonReplacesThePendingCommand() {
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  CCalibPage page(settings);
  ClaimPort();  // the poll holds the line
  Type(page, "calibCell1", "3300");
  Type(page, "liveCurrent", "20");
  Click(page, "calibrateButton");
  QTest::qWait(60);
  Click(page, "idleCurrentButton");
  QTest::qWait(60);
  ReleasePort();
  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(1), kSequenceTimeoutMs);
  QCOMPARE(prompts_->messages[0].text, QString("Calibration successful!"));
  QCOMPARE(Requests(sim), (QStringList{kEnter, kProbe, "write 0xAD 0000 ok", kExit}));
}

void CalibPageTest::portHeldPastTheWaitSendsNothing() {
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  VirtualClock clock;
  CCalibPage page(settings);
  page.SetClock(clock);
  ClaimPort();
  Type(page, "liveCurrent", "0");
  Click(page, "idleCurrentButton");
  Click(page, "readResistanceButton");
  clock.Advance(4900);
  Click(page, "writeResistanceButton");  // restarts the wait of all three
  clock.Advance(4900);
  QTest::qWait(100);
  QCOMPARE(prompts_->messages.size(), size_t(0));
  clock.Advance(200);
  QTRY_COMPARE(prompts_->messages.size(), size_t(3));
  for (const auto& shown : prompts_->messages) {
    QCOMPARE(shown.text, QString("The serial port is already occupied. Please try again!"));
    QCOMPARE(shown.caption, QString("Error"));
    QVERIFY(shown.icon == CUiPrompts::Icon::Error);
  }
  ReleasePort();
  QTest::qWait(100);  // the timers have stopped: nothing runs once the port is free
  QCOMPARE(prompts_->messages.size(), size_t(3));
  QVERIFY(sim.LogLines().empty());
}

void CalibPageTest::resistanceWriteThenRead() {
  UiLanguage = kLangSimplified;
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  CCalibPage page(settings);
  Type(page, "resistanceCell1", "-200");
  Type(page, "resistanceCell4", "-0200");
  Type(page, "resistanceCell31", "31");
  Type(page, "resistanceCell32", "32");
  Click(page, "writeResistanceButton");
  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(1), kSequenceTimeoutMs);
  QCOMPARE(prompts_->messages[0].text, QString("写入内阻成功"));
  QCOMPARE(prompts_->messages[0].caption, QString("Prompt"));
  QCOMPARE(Text(page, "resistanceCell4"), QString("-200"));  // shown back as taken
  // n = 60: cells 1 to 30, two bytes each; 31 and 32 do not travel.
  QCOMPARE(Requests(sim), QStringList{"write 0xF6 FF3800000000FF38" + QString(104, '0') + " ok"});

  // Typed but never taken: the read replaces it with what the BMS holds.
  Type(page, "resistanceCell4", "5");
  Type(page, "calibCell2", "4000");
  Click(page, "readResistanceButton");
  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(2), kSequenceTimeoutMs);
  QCOMPARE(prompts_->messages[1].text, QString("读取内阻成功"));
  QCOMPARE(Text(page, "resistanceCell4"), QString("-200"));
  QCOMPARE(Text(page, "resistanceCell31"), QString("31"));
  QCOMPARE(Text(page, "resistanceCell32"), QString("32"));
  QCOMPARE(Text(page, "calibCell2"), QString("0"));
}

// The BMS answers 30 values whatever the pack; a four-cell pack shows four.
void CalibPageTest::resistanceReadFillsOnlyThePacksCells() {
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  CCalibPage page(settings);
  PackStatus pack;
  pack.cellCount = 4;
  page.ShowLiveReadings(pack);
  Click(page, "readResistanceButton");
  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(1), kSequenceTimeoutMs);
  QCOMPARE(Text(page, "resistanceCell1"), QString("50"));  // the virtual BMS's table
  QVERIFY(Text(page, "resistanceCell4") != "0");
  QCOMPARE(Text(page, "resistanceCell5"), QString("0"));
  QCOMPARE(Text(page, "resistanceCell30"), QString("0"));
}

void CalibPageTest::windowRespondsWhileASilentBmsIsCalibrated() {
  SimProcess sim({"--silent"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  const SerialSettings settings = SettingsFor(sim);
  CCalibPage page(settings);
  page.show();
  Type(page, "calibCell1", "3300");
  Click(page, "calibrateButton");
  QTRY_VERIFY(page.SequenceRunning());

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  QTRY_VERIFY(ticks >= 5);
  QVERIFY(page.SequenceRunning());
  QVERIFY(!Child<QPushButton>(page, "idleCurrentButton")->isEnabled());

  QTRY_COMPARE_WITH_TIMEOUT(prompts_->messages.size(), size_t(1), kSequenceTimeoutMs);
  const QStringList lines = prompts_->messages[0].text.split('\n');
  QCOMPARE(lines.value(0), QString("Communication with the BMS failed. Please try again!"));
  QCOMPARE(lines.value(1), QString("no reply from the BMS"));
  QCOMPARE(prompts_->portFreeAtMessage, std::vector<bool>{true});
  QCOMPARE(Requests(sim).size(), 3);  // the entry, three times, and nothing else
  QVERIFY(Child<QPushButton>(page, "idleCurrentButton")->isEnabled());
}

void CalibPageTest::mainWindowFeedsTheLiveColumn() {
  SimProcess sim({"--cells", "13", "--sensors", "2"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  QTemporaryDir dir;
  CMainDlg window(MainOptions{dir.filePath("Comfig.ini"), QString::fromStdString(sim.Port()), true, false});
  auto* page = window.findChild<CCalibPage*>();
  QVERIFY(page);
  QTRY_VERIFY_WITH_TIMEOUT(Text(*page, "liveCell13").endsWith("mV"), kSequenceTimeoutMs);
  QCOMPARE(Text(*page, "liveCell14"), QString());
  QVERIFY(Text(*page, "liveNtc2").endsWith("C"));
  QCOMPARE(Text(*page, "liveNtc3"), QString());
  window.OnStop();
}

// The question before an idle calibration with 2.1 A flowing, as a real
// message box.
void CalibPageTest::confirmationScreenshots() {
  const QString folder = qEnvironmentVariable("BMS_SCREENSHOT_DIR");
  if (folder.isEmpty()) QSKIP("BMS_SCREENSHOT_DIR not set");
  prompts_.reset();
  const SerialSettings settings;
  const char* const names[] = {"zh-CN", "zh-TW", "en"};
  for (int lang : {0, 1, 2}) {
    UiLanguage = static_cast<uint8_t>(lang);
    CCalibPage page(settings);
    page.ApplyLanguage();
    page.show();
    PackStatus status;
    status.current = 210;
    page.ShowLiveReadings(status);
    GrabNextBox(folder + "/calib-confirm-" + names[lang] + ".png");
    Click(page, "idleCurrentButton");
    QVERIFY(!page.SequenceRunning());
  }
}

QTEST_MAIN(CalibPageTest)
#include "test_calib_page.moc"
