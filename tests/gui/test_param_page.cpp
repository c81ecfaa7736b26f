// The parameter page and the write dialog: initial values, read and write
// against a virtual BMS, refused collects, the AFE and sense-resistance
// list rebuilds, export and import, the language switch with the
// accessible names, and the tab control seen by assistive technology.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/CMainDlg.h"
#include "base/afe_type.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "controls/CColorTabCtrl.h"
#include "link/hex_text.h"
#include "params/CParamPage.h"
#include "params/CParamWriteDlg.h"
#include "params/param_file.h"
#include "params/param_page.h"
#include "params/param_workers.h"
#include "tests/gui/find_child.h"
#include "tests/gui/message_box_shot.h"
#include "tests/support/sim_process.h"
#include "ui/CUiPrompts.h"

namespace {
// Upper limit in milliseconds for one simulated transfer. The waits that use it return as soon as
// their condition holds, so the full 20 s pass only when something fails.
constexpr int kTransferTimeoutMs = 20000;

// The two helpers read the page as a user sees it: the raw text of an edit, and the index in a
// list rather than its label. Position gives -1 when the list has no selection.
QString Text(const QWidget& page, const char* name) { return Child<QLineEdit>(page, name)->text(); }
int Position(const QWidget& page, const char* name) { return Child<QComboBox>(page, name)->currentIndex(); }

// A page whose workers talk to `sim`.
void Attach(CParamPage& page, const SimProcess& sim) {
  // The lambda captures the settings by value, so the page can go on calling it after this
  // function has returned.
  SerialSettings settings;
  sim.ApplyTo(settings);
  page.SetLineSource([settings] { return settings; });
}

// The data of the last write of `reg` in the simulator's log ("1068").
QString LastWrite(const SimProcess& sim, const char* reg) {
  // Log lines are split at single spaces: field 1 is the operation, field 2 the register, field 3
  // the data. Later matches overwrite earlier ones, so the last write wins. A register that was
  // never written gives an empty string, which callers use to prove that nothing was sent.
  QString data;
  for (const std::string& line : sim.LogLines()) {
    const QStringList fields = QString::fromStdString(line).split(' ');
    if (fields.size() >= 5 && fields[1] == "write" && fields[2] == reg) data = fields[3];
  }
  return data;
}

// Presses Read and waits until the page unlocks itself. The write button must be disabled by the
// time click() returns, otherwise the result is false. True means only that the read has ended,
// not that it succeeded: the tests with a silent or mismatched simulator also expect true and then
// look at the recorded messages. qWaitFor keeps the event loop running, so timers and queued
// signals are still delivered.
bool ReadOnSim(CParamPage& page) {
  Child<QPushButton>(page, "readButton")->click();
  if (Child<QPushButton>(page, "writeButton")->isEnabled()) return false;
  return QTest::qWaitFor([&] { return Child<QPushButton>(page, "readButton")->isEnabled(); }, kTransferTimeoutMs);
}

// A device name for the collects that need one.
void Name(CParamPage& page) { Child<QLineEdit>(page, "DeviceName")->setText("PACK-1"); }

}  // namespace

// Qt Test runs each private slot as one test, with init() before and cleanup() after it; the slot
// ending in _data supplies the rows for the test of the same name. The tests share global state
// with the application (UiLanguage, AfeType, WriteCompleted, the port claim), so what they change
// has to be put back between them.
class ParamPageTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void startsWithItsInitialValues();
  void readFillsThePage();
  void writeSendsThePageAndAdvancesTheSuffix();
  void importedFileWritesWhatParamsWriteWrites();
  void failedWriteShowsErrorAndChangesNothing();
  void contradictingSetIsWrittenOnlyWhenConfirmed();
  void refusedCollectOpensNoWrite();
  void readGivesUpWhileAnotherFeatureHoldsThePort();
  void failedReadLeavesThePageAsItWas();
  void chipMismatchNamesTheReportedFamily();
  void afeSwitchKeepsListPositions();
  void senseResistanceRelabelsTheLists();
  void exportThenImportReproducesTheSet();
  void languageSwitchRelabelsAndRenames();
  void mainWindowTabsReachTheParameterPage();
  void fitsA1366By768ScreenWithoutSidewaysScrolling_data();
  void fitsA1366By768ScreenWithoutSidewaysScrolling();
  void readKeepsThePageWhereItIs();
  void screenshots();
  void confirmationScreenshots();

 private:
  // Stands in for the real dialogs while it exists: it records messages and file requests and
  // replies from answers and fileAnswers, which a test fills before the action that asks.
  std::unique_ptr<ScopedScriptedPrompts> prompts_;
  // Holds the parameter and ini files of one test. The directory and its contents are deleted when
  // init() replaces it or the test object is destroyed.
  std::unique_ptr<QTemporaryDir> dir_;
};

// Resets the globals before any page is built, since several tests leave another language or
// AfeType behind.
void ParamPageTest::init() {
  UiLanguage = kLangSimplified;
  AfeType = 0;
  WriteCompleted = false;
  prompts_ = std::make_unique<ScopedScriptedPrompts>();
  dir_ = std::make_unique<QTemporaryDir>();
}

// Also runs after a failed check, which returns from the test at once and may leave a worker or a
// port claim behind. The worker is joined before the claim is dropped.
void ParamPageTest::cleanup() {
  prompts_.reset();
  JoinCurrentWorker();
  ReleasePort();
}

// Checks a newly built page with no simulator attached, so every value here comes from
// construction alone. Other tests build on these values, such as the empty device name and the
// list positions.
void ParamPageTest::startsWithItsInitialValues() {
  CParamPage page;
  QCOMPARE(Text(page, "CellOverVoltage"), QString("4250"));
  QCOMPARE(Text(page, "PackOverVoltage"), QString("58000"));
  QCOMPARE(Text(page, "ChgLowTemp"), QString("-1"));
  QCOMPARE(Text(page, "OverDisCurrent"), QString("10000"));
  QCOMPARE(Text(page, "SenseResistor"), QString("2.5"));
  QCOMPARE(Text(page, "DischargingRate"), QString("0.1"));
  QCOMPARE(Text(page, "ManufacturerName"), QString("VESK BMS"));
  QCOMPARE(Text(page, "DeviceName"), QString());
  QCOMPARE(Text(page, "ProtectionCount0"), QString());
  QCOMPARE(Text(page, "ManufactureYear"), QString::number(QDate::currentDate().year()));
  // These are indexes into the lists, not amperes or milliseconds. The labels depend on AfeType
  // and the sense resistance, while the index is what stays put when a list is rebuilt.
  QCOMPARE(Position(page, "HardOcThreshold"), 8);
  QCOMPARE(Position(page, "HardOcDelay"), 6);
  QCOMPARE(Position(page, "HardScThreshold"), 5);
  QCOMPARE(Position(page, "HardScDelay"), 3);
  QCOMPARE(Position(page, "HardOvDelay"), 3);
  QCOMPARE(Position(page, "HardUvDelay"), 2);
  QCOMPARE(Position(page, "SCReleaseTime"), 5);
  QCOMPARE(Child<QComboBox>(page, "SCReleaseTime")->count(), 200);
  QCOMPARE(Child<QComboBox>(page, "PackNum")->currentText(), QString("15"));
  // 22 / 2.5 = 8.8 A is shown as 8, so the label drops the fraction instead of rounding to 9.
  QCOMPARE(Child<QComboBox>(page, "HardScThreshold")->itemText(0), QString("8"));  // 22 mV at 2.5 mΩ
  QVERIFY(Child<QCheckBox>(page, "LOAD_EN")->isChecked());
  QVERIFY(!Child<QCheckBox>(page, "SW_EN")->isChecked());
  // isHidden() is used because the page is never shown: isVisible() would be false for each of its
  // children, whether or not one had been hidden on purpose.
  QVERIFY(!Child<QCheckBox>(page, "factoryCheck")->isHidden());
  QVERIFY(Child<QLineEdit>(page, "CellOverVoltage")->validator());  // digits only
  QVERIFY(!Child<QLineEdit>(page, "CycleCount")->validator());      // free typing, checked on collect
  QCOMPARE(Child<QProgressBar>(page, "readProgress")->maximum(), 50);
  // The captions before any language switch, and the names they give.
  QCOMPARE(Child<QLineEdit>(page, "fet_ctrl_time_set")->accessibleName(), QString("开关"));
  QCOMPARE(Child<QLineEdit>(page, "led_disp_time_set")->accessibleName(), QString("LED"));
  QCOMPARE(Child<QLineEdit>(page, "CellOVRelease")->accessibleName(), QString("单体过压 释放电压"));
  QCOMPARE(Child<QComboBox>(page, "HardOcThreshold")->accessibleName(), QString("放电过流2值"));
  QCOMPARE(Child<QLineEdit>(page, "ManufactureMonth")->accessibleName(), QString("生产日期 月"));
}

void ParamPageTest::readFillsThePage() {
  // The two options come back below as pack number 16, and as NTC4 ticked with NTC5 clear.
  SimProcess sim({"--cells", "16", "--sensors", "4"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  CParamPage page;
  Attach(page, sim);
  // 4250 is both the initial value and the simulator's, so the field is changed first; only a real
  // read can bring 4250 back.
  Child<QLineEdit>(page, "CellOverVoltage")->setText("1");
  QVERIFY(ReadOnSim(page));
  QCOMPARE(Text(page, "CellOverVoltage"), QString("4250"));
  QCOMPARE(Text(page, "DisLowTemp"), QString("-10"));
  QCOMPARE(Text(page, "OverDisCurrent"), QString("10000"));
  QCOMPARE(Text(page, "SenseResistor"), QString("2.5"));
  QCOMPARE(Text(page, "DeviceName"), QString("VBMS-SIM"));
  QCOMPARE(Text(page, "BarCode"), QString("VS24060100001"));
  QCOMPARE(Text(page, "ManufactureMonth"), QString("6"));
  QCOMPARE(Child<QComboBox>(page, "PackNum")->currentText(), QString("16"));
  QVERIFY(Child<QCheckBox>(page, "NTC4")->isChecked());
  QVERIFY(!Child<QCheckBox>(page, "NTC5")->isChecked());
  // The simulator packs the page's initial positions.
  QCOMPARE(Position(page, "HardOcThreshold"), 8);
  QCOMPARE(Position(page, "HardScThreshold"), 5);
  QCOMPARE(Position(page, "HardUvDelay"), 2);
  QCOMPARE(Position(page, "SCReleaseTime"), 5);
  // The counters have no initial value to be confused with: ProtectionCount0 is blank on a new
  // page, so this text must come from the read.
  QCOMPARE(Text(page, "ProtectionCount0"), QString("1"));
  QCOMPARE(Text(page, "ProtectionCount11"), QString("4"));
  // 50 is the maximum of the bar, so a finished read leaves it full.
  QCOMPARE(Child<QProgressBar>(page, "readProgress")->value(), 50);
  // ReadOnSim() does not tell success from failure; the absence of any message does.
  QVERIFY(prompts_->messages.empty());
}

void ParamPageTest::writeSendsThePageAndAdvancesTheSuffix() {
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  CParamPage page;
  Attach(page, sim);
  // The read fills in the device name, without which the collect is refused, and the bar code
  // whose suffix is advanced at the end.
  QVERIFY(ReadOnSim(page));
  Child<QLineEdit>(page, "CellOverVoltage")->setText("4200");
  Child<QLineEdit>(page, "CellOVDelay")->setText("7");
  Child<QCheckBox>(page, "barCodeSuffixCheck")->setChecked(true);
  Child<QPushButton>(page, "writeButton")->click();

  // The dialog is modal, yet click() has already returned: the page opens it without blocking, so
  // the test can go on and examine it while the worker runs.
  CParamWriteDlg* dialog = page.WriteDialog();
  QVERIFY(dialog && dialog->isVisible() && dialog->isModal());
  QCOMPARE(dialog->windowTitle(), QString("参数写入"));
  // The worker may start only once the event loop runs, hence a polled check instead of a direct
  // one.
  QTRY_VERIFY(dialog->WorkerRunning());
  // Neither the close box nor Escape ends it while the worker runs.
  QVERIFY(!dialog->close());
  QTest::keyClick(dialog, Qt::Key_Escape);
  QVERIFY(dialog->isVisible());
  // Both buttons stay hidden until the result is known. Then OK appears for success or the error
  // button for failure, and the tests use that as the end-of-write signal.
  QVERIFY(dialog->OkButton()->isHidden() && dialog->ErrorButton()->isHidden());

  QTRY_VERIFY_WITH_TIMEOUT(!dialog->OkButton()->isHidden(), kTransferTimeoutMs);
  QVERIFY(dialog->ErrorButton()->isHidden());
  // Four hex digits, high byte first: 0x1068 = 4096 + 104 = 4200, the value typed above.
  QCOMPARE(LastWrite(sim, "0x24"), QString("1068"));  // 4200 mV
  // One register carries two delays. The low byte 07 is the 7 typed into CellOVDelay; the high
  // byte 05 was not edited and must survive the packing.
  QCOMPARE(LastWrite(sim, "0x3D"), QString("0507"));  // cell under-/over-voltage delays
  QCOMPARE(LastWrite(sim, "0x01"), QString("2828"));

  dialog->OkButton()->click();
  // The dialog goes away through the event loop, so the pointer is polled until it is null.
  QTRY_VERIFY(page.WriteDialog() == nullptr);
  // Timer 2 advances the bar code after the successful write.
  QTRY_COMPARE(Text(page, "BarCode"), QString("VS24060100002"));
  QCOMPARE(Text(page, "DeviceName"), QString("VBMS-SIM"));  // its box is not ticked
}

// Feeds the page a file full of values its controls cannot show exactly, and checks that the
// registers written match what CollectAsImported makes of the same file. Nothing is read from the
// simulator first, so the data comes from the import.
void ParamPageTest::importedFileWritesWhatParamsWriteWrites() {
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  CParamPage page;
  Attach(page, sim);
  ParamSet file = InitialParamSet(0, {2024, 5, 6});
  file.DeviceName = "PACK";
  // The value is in tenths of a kelvin: 338.6 - 273.1 = 65.5 °C. The edit shows whole degrees, so
  // the half degree is lost on the way through the page.
  file.ChgOverTemp = 3386;      // 65.5 °C: shown and written as 65
  file.BatteryConfig = 0xF802;  // bits without a check box
  file.HardTime = 0x0F;         // bits AfeType 0 does not have
  file.PackNum = 2;             // no list position: kept
  file.SCReleaseTime = 230;     // likewise
  file.ManufacturerName = std::string(40, 'M');
  const QString path = dir_->filePath("tricky.fig");
  QCOMPARE(WriteParamFile(path.toStdString(), file), ParamFileStatus::kOk);
  // The file answer has to be queued before OnImport(), which asks for the path while it runs.
  prompts_->fileAnswers = {path};
  page.OnImport();
  Child<QCheckBox>(page, "factoryCheck")->setChecked(true);
  // Queued before the click for the same reason. Exactly one message is expected below, so the odd
  // values raise this one question and no refusal.
  prompts_->answers = {CUiPrompts::Answer::Yes};  // a cell count of 2 does not fit the pack limits
  Child<QPushButton>(page, "writeButton")->click();
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QVERIFY(page.WriteDialog());
  QTRY_VERIFY_WITH_TIMEOUT(!page.WriteDialog()->OkButton()->isHidden(), kTransferTimeoutMs);

  // bmsctl params write sends CollectAsImported of the file.
  ParamSet expected;
  // std::nullopt means that the collect found nothing to refuse; expected then holds the set to
  // compare with.
  QCOMPARE(CollectAsImported(file, 0, true, expected), std::nullopt);
  // Covers 0x10 to 0x48, 57 registers in all. The upper-case two-digit form must match the log's
  // spelling, since LastWrite() compares text; a register the page skipped yields an empty string
  // and fails here.
  for (int reg = 0x10; reg <= 0x48; ++reg) {
    QCOMPARE(LastWrite(sim, qPrintable(QString::asprintf("0x%02X", reg))),
             QString::asprintf("%04X", RegisterWord(expected, static_cast<uint8_t>(reg))));
  }
  QCOMPARE(LastWrite(sim, "0xA0").toStdString(), HexDigits(TextPayload(expected.ManufacturerName)));
  // This test ticks factoryCheck and ends in 2829, where the plain write test expects 2828: the
  // box changes the lowest bit.
  QCOMPARE(LastWrite(sim, "0x01"), QString("2829"));
}

void ParamPageTest::failedWriteShowsErrorAndChangesNothing() {
  // The simulator refuses writes to register 0x20 and still answers reads, so the page can be
  // filled normally first.
  SimProcess sim({"--refuse-reg", "0x20:w"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  CParamPage page;
  Attach(page, sim);
  QVERIFY(ReadOnSim(page));
  // The suffix box is ticked so that an advance after the failed write would be visible in the bar
  // code.
  Child<QCheckBox>(page, "barCodeSuffixCheck")->setChecked(true);
  Child<QPushButton>(page, "writeButton")->click();
  CParamWriteDlg* dialog = page.WriteDialog();
  QVERIFY(dialog);
  QTRY_VERIFY_WITH_TIMEOUT(!dialog->ErrorButton()->isHidden(), kTransferTimeoutMs);
  QVERIFY(dialog->OkButton()->isHidden());
  // The registers before the refused one are 0x10 to 0x1F, which makes the 16 in the message.
  QVERIFY(Child<QLabel>(*dialog, "writeDetail")->text().startsWith("16 个寄存器已写入，寄存器 0x20 写入失败"));
  QCOMPARE(LastWrite(sim, "0x01"), QString("0000"));  // the read's; the write sent none
  dialog->ErrorButton()->click();
  // Something that must not happen cannot be polled for, so the test waits long enough for the
  // timer to have fired and then looks.
  QTest::qWait(600);  // one period of timer 2
  QCOMPARE(Text(page, "BarCode"), QString("VS24060100001"));
}

// The set of the issue: cell over-voltage 3000 mV, release 4150 mV.
void ParamPageTest::contradictingSetIsWrittenOnlyWhenConfirmed() {
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  CParamPage page;
  Attach(page, sim);
  QVERIFY(ReadOnSim(page));
  // ApplyLanguage() is not called: the captions on the page keep their language, but the check
  // reads UiLanguage when it builds its message.
  UiLanguage = kLangEnglish;
  // The other limits stay as read, so this single edit contradicts three of them: the release at
  // 4150 mV, the pack limit and the full voltage.
  Child<QLineEdit>(page, "CellOverVoltage")->setText("3000");

  // Each run of the check takes one answer. No must leave the write dialog unopened, and Yes
  // further down must open it.
  prompts_->answers = {CUiPrompts::Answer::No};
  Child<QPushButton>(page, "writeButton")->click();
  QCOMPARE(page.WriteDialog(), nullptr);
  QCOMPARE(prompts_->messages.size(), size_t(1));
  // A copy, so it stays valid when the second message is added to the list.
  const CScriptedUiPrompts::Shown asked = prompts_->messages[0];
  QCOMPARE(asked.caption, QString("Parameter check"));
  QCOMPARE(asked.icon, CUiPrompts::Icon::Warning);
  const QStringList lines = asked.text.split('\n');
  QCOMPARE(lines.size(), 6);  // the heading, three findings, a blank line and the question
  QCOMPARE(lines[0], QString("These parameters contradict each other and may disable a protection:"));
  QCOMPARE(lines[1], QString("• CellOvp Release (4150 mV) is not below CellOvp (3000 mV): an over-limit protection "
                             "must release below its trigger"));
  // 15 × 3000 = 45000 mV, which is less than the 58000 mV pack limit.
  QVERIFY2(lines[2].startsWith("• PackOvp (58000 mV) lies above 15 × CellOvp (3000 mV)"), qPrintable(lines[2]));
  QVERIFY2(lines[3].startsWith("• Full voltage (4150 mV) is not below CellOvp (3000 mV)"), qPrintable(lines[3]));
  QCOMPARE(lines[5], QString("Write them anyway?"));
  // Gives a write started by mistake time to reach the simulator's log before the log is checked.
  QTest::qWait(100);
  QCOMPARE(LastWrite(sim, "0x24"), QString());  // cancelled: nothing written

  UiLanguage = kLangSimplified;
  prompts_->answers = {CUiPrompts::Answer::Yes};
  Child<QPushButton>(page, "writeButton")->click();
  QVERIFY(prompts_->messages[1].text.startsWith("这些参数互相矛盾，可能使保护失效：\n• 单体过压 释放电压（4150 mV）"));
  QCOMPARE(prompts_->messages[1].caption, QString("参数检查"));
  QVERIFY(page.WriteDialog());
  QTRY_VERIFY_WITH_TIMEOUT(!page.WriteDialog()->OkButton()->isHidden(), kTransferTimeoutMs);
  // 0x0BB8 = 3000: once confirmed, the contradicting value goes out as typed, without being
  // adjusted.
  QCOMPARE(LastWrite(sim, "0x24"), QString("0BB8"));
}

// Goes through three refusals in turn, correcting one before provoking the next: empty name, month
// out of range, voltage too large. No simulator is attached, because a refused collect must stop
// before any transfer.
void ParamPageTest::refusedCollectOpensNoWrite() {
  CParamPage page;
  Child<QPushButton>(page, "writeButton")->click();  // the device name is empty
  QCOMPARE(page.WriteDialog(), nullptr);
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QCOMPARE(prompts_->messages[0].text, QString("设备名称的内容不能为空\n请确认！"));
  QCOMPARE(prompts_->messages[0].icon, CUiPrompts::Icon::Error);

  Name(page);
  Child<QLineEdit>(page, "ManufactureMonth")->setText("13");
  Child<QPushButton>(page, "writeButton")->click();
  QCOMPARE(page.WriteDialog(), nullptr);
  QCOMPARE(prompts_->messages.back().text, QString("生产日期 月：13 超出范围，允许 1 至 12"));

  Child<QLineEdit>(page, "ManufactureMonth")->setText("8");
  // setText() bypasses a line edit's validator, so out-of-range text can be placed here. 70000 is
  // above 65535, the largest value that fits in 16 bits.
  Child<QLineEdit>(page, "CellOVRelease")->setText("70000");
  UiLanguage = kLangEnglish;
  Child<QPushButton>(page, "writeButton")->click();
  QCOMPARE(page.WriteDialog(), nullptr);
  QCOMPARE(prompts_->messages.back().text, QString("CellOvp Release: 70000 mV does not fit; allowed 0 to 65535 mV"));
}

void ParamPageTest::readGivesUpWhileAnotherFeatureHoldsThePort() {
  CParamPage page;
  // Plays the other feature by claiming the port before the read starts. The claim is held for the
  // whole test and dropped in cleanup().
  ClaimPort();
  Child<QPushButton>(page, "readButton")->click();
  // While the page waits for the port, import is locked as well, so the set cannot change under
  // the pending read.
  QVERIFY(!Child<QPushButton>(page, "importButton")->isEnabled());
  // The page retries until its own limit kPortWaitMs runs out; the extra 2 s are slack for a slow
  // machine.
  QTRY_VERIFY_WITH_TIMEOUT(Child<QPushButton>(page, "readButton")->isEnabled(), CParamPage::kPortWaitMs + 2000);
  // The read gave up before it started a worker, so none may be running once the buttons are back.
  QVERIFY(!CurrentWorkerRunning());
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QCOMPARE(prompts_->messages[0].text, QString("通讯口被暂用，稍后在重试！"));
  QCOMPARE(prompts_->messages[0].icon, CUiPrompts::Icon::Question);
}

void ParamPageTest::failedReadLeavesThePageAsItWas() {
  SimProcess sim({"--silent"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  CParamPage page;
  Attach(page, sim);
  // Values found neither on a new page nor in the simulator, so either a partial read or a reset
  // to the initial values would show.
  Child<QLineEdit>(page, "CellOverVoltage")->setText("1234");
  Child<QLineEdit>(page, "DeviceName")->setText("KEEP");
  // True here as well: the page unlocks after a failed read just as after a good one.
  QVERIFY(ReadOnSim(page));
  QCOMPARE(Text(page, "CellOverVoltage"), QString("1234"));
  QCOMPARE(Text(page, "DeviceName"), QString("KEEP"));
  QCOMPARE(prompts_->messages.size(), size_t(1));
  // The fixed text first, then why and what to do.
  const QStringList lines = prompts_->messages[0].text.split('\n');
  QCOMPARE(lines.size(), 3);
  QCOMPARE(lines[0], QString("读取参数错误！请重试"));
  QCOMPARE(lines[1], QString("BMS没有应答"));
  // The last line is the advice; it must mention the baud rate.
  QVERIFY2(lines[2].contains("波特率"), qPrintable(lines[2]));
  // The caption is the English word even though the text is Chinese.
  QCOMPARE(prompts_->messages[0].caption, QString("Prompt"));
}

void ParamPageTest::chipMismatchNamesTheReportedFamily() {
  SimProcess sim({"--afe-code", "3"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  // The page expects type 1 while the simulator reports 3. The message must give both the reported
  // number and the name of the entry to choose.
  AfeType = 1;
  CParamPage page;
  Attach(page, sim);
  QVERIFY(ReadOnSim(page));
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QCOMPARE(prompts_->messages[0].text,
           QString("芯片选择不对！请重试\nBMS报告的芯片类型是 3 (AFE_SH309)，请选择 AFE_SH309"));
}

void ParamPageTest::afeSwitchKeepsListPositions() {
  CParamPage page;
  Name(page);
  // Changing the global does nothing to the page by itself; the lists follow on the
  // RebuildHardwareLists() call.
  AfeType = 4;
  page.RebuildHardwareLists();
  QCOMPARE(Child<QComboBox>(page, "HardOcThreshold")->count(), 4);
  QCOMPARE(Position(page, "HardOcThreshold"), -1);  // position 8 is beyond four items
  // Index 3 is the last one that fits into four items, so this selection survives where 8 did not.
  QCOMPARE(Position(page, "HardScDelay"), 3);
  ParamSet set;
  QVERIFY(page.CollectParamSet(set));
  // -1 has all bits set, so its low four bits are 0xF. The position of HardOcThreshold lands in
  // the high four bits of HardChgOverCurrent, and that of HardScDelay in the low four bits of
  // HardDsgOverCurrent, whatever the field names suggest.
  QCOMPARE(set.HardChgOverCurrent >> 4, 0xF);  // no selection packs as all ones
  QCOMPARE(set.HardDsgOverCurrent & 0xF, 3);
  AfeType = 0;
  page.RebuildHardwareLists();
  QCOMPARE(Position(page, "HardScDelay"), 3);
}

void ParamPageTest::senseResistanceRelabelsTheLists() {
  CParamPage page;
  // Setting the text is enough to relabel the lists; no focus change or Enter is needed.
  Child<QLineEdit>(page, "SenseResistor")->setText("1.0");
  auto* combo = Child<QComboBox>(page, "HardScThreshold");
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  // At 1.0 mΩ the amperes equal the millivolts, so the 22 mV entry reads 22 here and 8 at the
  // initial 2.5 mΩ.
  QCOMPARE(items, QStringList({"22", "33", "44", "56", "67", "78", "89", "100"}));
  // Only the labels changed: index 5 is still selected and now reads 78.
  QCOMPARE(combo->currentIndex(), 5);
  Child<QLineEdit>(page, "SenseResistor")->setText("0");
  QCOMPARE(combo->count(), 8);  // a resistance of 0 leaves the lists alone
  QCOMPARE(combo->currentIndex(), 5);
}

void ParamPageTest::exportThenImportReproducesTheSet() {
  CParamPage page;
  Name(page);
  Child<QLineEdit>(page, "CellUVRelease")->setText("2900");
  // The mixed Latin and Chinese text checks that the file's text encoding survives the round trip.
  Child<QLineEdit>(page, "ManufacturerName")->setText("VESK电池");
  Child<QComboBox>(page, "HardOvDelay")->setCurrentIndex(1);
  Child<QCheckBox>(page, "NTC3")->setChecked(true);
  Child<QCheckBox>(page, "factoryCheck")->setChecked(true);
  ParamSet before;
  QVERIFY(page.CollectParamSet(before));

  const QString path = dir_->filePath("set.fig");
  prompts_->fileAnswers = {path};
  page.OnExport();
  // The quotes in the format keep 'Tbo-' and '.fig' literal; without them letters such as d or m
  // could be taken for date fields.
  QCOMPARE(prompts_->fileRequests.back().proposedName, QDate::currentDate().toString("'Tbo-'yyyyMMdd'.fig'"));
  QCOMPARE(prompts_->fileRequests.back().defaultSuffix, QString("fig"));
  QVERIFY(QFile::exists(path));

  // The edits, the list and the NTC3 box are moved off the exported values, so the comparison
  // below can succeed only if the import restores each of them.
  Child<QLineEdit>(page, "CellUVRelease")->setText("1");
  Child<QLineEdit>(page, "ManufacturerName")->setText("other");
  Child<QComboBox>(page, "HardOvDelay")->setCurrentIndex(0);
  Child<QCheckBox>(page, "NTC3")->setChecked(false);
  prompts_->fileAnswers = {path};
  page.OnImport();
  QVERIFY(prompts_->messages.empty());
  ParamSet after;
  QVERIFY(page.CollectParamSet(after));
  QCOMPARE(after, before);  // the factory box keeps its state, so even that matches
  QCOMPARE(Text(page, "ManufacturerName"), QString("VESK电池"));
  QCOMPARE(Text(page, "ProtectionCount5"), QString("0"));
  QCOMPARE(page.ParamFileLabel(), QString("参数名称：set.fig"));

  // A file of another kind, or none at all, leaves the page as it is.
  QFile wrong(dir_->filePath("wrong.fig"));
  // A readable file whose FileCode is not accepted. It must give the wrong-type message, distinct
  // from the one for a file that cannot be opened.
  QVERIFY(wrong.open(QIODevice::WriteOnly));
  wrong.write("  FileCode               3839\r\r\n");
  wrong.close();
  // Differs from the 2900 in set.fig, so a refused import that still touched the page would be
  // noticed.
  Child<QLineEdit>(page, "CellUVRelease")->setText("2950");
  // The two OnImport() calls take these paths in order: the wrong kind first, then the missing
  // file.
  prompts_->fileAnswers = {wrong.fileName(), dir_->filePath("missing.fig")};
  page.OnImport();
  page.OnImport();
  QCOMPARE(prompts_->messages.size(), size_t(2));
  QCOMPARE(prompts_->messages[0].text, QString("文件类型不对，请重试!"));
  QCOMPARE(prompts_->messages[1].text, QString("打开文件错误"));
  QCOMPARE(Text(page, "CellUVRelease"), QString("2950"));
  QCOMPARE(page.ParamFileLabel(), QString("参数名称：set.fig"));

  // An export without a device name creates no file.
  Child<QLineEdit>(page, "DeviceName")->clear();
  prompts_->fileAnswers = {dir_->filePath("unnamed.fig")};
  page.OnExport();
  QVERIFY(!QFile::exists(dir_->filePath("unnamed.fig")));
}

void ParamPageTest::languageSwitchRelabelsAndRenames() {
  CParamPage page;
  UiLanguage = kLangEnglish;
  // Setting UiLanguage alone leaves the captions as they are; ApplyLanguage() rewrites them
  // together with the accessible names built from them.
  page.ApplyLanguage();
  QCOMPARE(Child<QPushButton>(page, "readButton")->text(), QString("Read"));
  QCOMPARE(Child<QPushButton>(page, "exportButton")->text(), QString("SaveFile"));
  QCOMPARE(Child<QLineEdit>(page, "CellOVRelease")->accessibleName(), QString("CellOvp Release"));
  QCOMPARE(Child<QLineEdit>(page, "fet_ctrl_time_set")->accessibleName(), QString("FET time"));
  QCOMPARE(Child<QLineEdit>(page, "BalanceCurrent")->accessibleName(), QString("Balance current"));
  QCOMPARE(Child<QLineEdit>(page, "GPS_TIME")->accessibleName(), QString("GPS OFF delay"));
  QCOMPARE(Child<QLineEdit>(page, "ManufactureDay")->accessibleName(), QString("Production date Day"));
  UiLanguage = kLangTraditional;
  page.ApplyLanguage();
  QCOMPARE(Child<QPushButton>(page, "writeButton")->text(), QString("寫入參數"));
  QCOMPARE(Child<QLineEdit>(page, "DsgOCRDelay")->accessibleName(), QString("放電過流 釋放時間"));
  QCOMPARE(Child<QLineEdit>(page, "fet_ctrl_time_set")->accessibleName(), QString("FET 時間"));
  // Every edit, list and check box has a name.
  for (QWidget* w : page.findChildren<QWidget*>()) {
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w))
      QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
  }
}

void ParamPageTest::mainWindowTabsReachTheParameterPage() {
  // The ini path lies in the temporary directory, so the window neither depends on nor alters a
  // real settings file.
  CMainDlg window(MainOptions{dir_->filePath("Comfig.ini"), std::nullopt, false, false});
  QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(window.Tabs());
  QVERIFY(tabs);
  QCOMPARE(tabs->role(), QAccessible::PageTabList);
  QAccessibleInterface* second = tabs->child(1);
  QVERIFY(second);
  QCOMPARE(second->role(), QAccessible::PageTab);
  QCOMPARE(second->text(QAccessible::Name), QString("参数设置"));
  QCOMPARE(tabs->indexOfChild(second), 1);
  QVERIFY(!second->state().selected);
  // Activates the tab through the accessibility interface, as a screen reader would, instead of by
  // a mouse click.
  second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCOMPARE(window.Tabs()->CurrentIndex(), 1);
  QVERIFY(second->state().selected);
  QVERIFY(!window.ParamPage()->isHidden());
  // The pages follow their tabs in the tree.
  QCOMPARE(tabs->childCount(), 2 * window.Tabs()->TabCount());
  // The keyboard reaches them too.
  window.Tabs()->setFocus();
  QTest::keyClick(window.Tabs(), Qt::Key_Right);
  QCOMPARE(window.Tabs()->CurrentIndex(), 2);

  // An import names its file in status field 3.
  ParamSet file = InitialParamSet(0, {2024, 1, 2});
  file.DeviceName = "BMS-16S-001";
  QCOMPARE(WriteParamFile(dir_->filePath("ref.fig").toStdString(), file), ParamFileStatus::kOk);
  prompts_->fileAnswers = {dir_->filePath("ref.fig")};
  window.ParamPage()->OnImport();
  // The status field may be updated later through the event loop, so it is polled.
  QTRY_COMPARE(Child<QLabel>(window, "statusParam")->text(), QString("参数名称：ref.fig"));
  QCOMPARE(Text(*window.ParamPage(), "DeviceName"), QString("BMS-16S-001"));
}

void ParamPageTest::fitsA1366By768ScreenWithoutSidewaysScrolling_data() {
  // One row per language: caption widths differ, so the page has to fit in each of them.
  QTest::addColumn<int>("lang");
  QTest::newRow("简体") << int(kLangSimplified);
  QTest::newRow("繁體") << int(kLangTraditional);
  QTest::newRow("English") << int(kLangEnglish);
}

// The window maximised on a 1366x768 screen (less a task bar and the title
// bar): every column of the page is there without scrolling sideways.
void ParamPageTest::fitsA1366By768ScreenWithoutSidewaysScrolling() {
  QFETCH(int, lang);
  CMainDlg window(MainOptions{dir_->filePath("Comfig.ini"), std::nullopt, false, false});
  window.SetLanguage(lang);
  // Clears any maximised state first, so that the explicit size below takes effect.
  window.setWindowState(Qt::WindowNoState);
  // 768 - 40 - 30 = 698 pixels of height are left for the window.
  window.resize(1366, 768 - 40 - 30);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  window.Tabs()->SetCurrentIndex(1);
  QCoreApplication::processEvents();
  // Confirms the width that was asked for. Had the contents forced a wider window, the scroll bar
  // check below would prove nothing.
  QCOMPARE(window.width(), 1366);
  auto* scroll = window.ParamPage()->findChild<QScrollArea*>("paramScroll");
  QVERIFY(scroll);
  // A scroll bar whose maximum is 0 has nothing to scroll, so the contents fit the width.
  QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
}

// Pressing Read while the page is scrolled keeps the rows in view.
void ParamPageTest::readKeepsThePageWhereItIs() {
  CParamPage page;
  page.SetLineSource([] { return SerialSettings{}; });
  // Deliberately small, so that the page overflows; the check on the vertical maximum makes sure
  // there is something to scroll.
  page.resize(500, 300);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  auto* scroll = page.findChild<QScrollArea*>("paramScroll");
  QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
  scroll->verticalScrollBar()->setValue(0);
  scroll->horizontalScrollBar()->setValue(0);
  auto* read = Child<QPushButton>(page, "readButton");
  // The focus matters: when the focused button is disabled for the read, Qt passes the focus on to
  // another widget, and a scroll area scrolls to show the widget that receives it. Without focus
  // on Read the test would miss that jump.
  read->setFocus();
  read->click();
  QCOMPARE(scroll->verticalScrollBar()->value(), 0);
  QCOMPARE(scroll->horizontalScrollBar()->value(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(read->isEnabled(), kTransferTimeoutMs);
  // Checked again after the read has ended, since enabling the buttons could also move the page.
  QCOMPARE(scroll->verticalScrollBar()->value(), 0);
}

// Pictures of the page on a virtual pack for the README, in each language,
// when BMS_SCREENSHOT_DIR names a folder (run under Xvfb for real fonts).
void ParamPageTest::screenshots() {
  const QString folder = qEnvironmentVariable("BMS_SCREENSHOT_DIR");
  if (folder.isEmpty()) QSKIP("BMS_SCREENSHOT_DIR not set");
  SimProcess sim;
  QVERIFY2(sim.ok(), sim.error().c_str());
  // The simulator's port is given to the window as a start option, so Attach() is not needed until
  // the second simulator comes in.
  MainOptions options{dir_->filePath("Comfig.ini"), QString::fromStdString(sim.Port()), false, false};
  CMainDlg window(options);
  window.resize(1280, 800);
  window.show();
  window.Tabs()->SetCurrentIndex(1);
  QVERIFY(ReadOnSim(*window.ParamPage()));
  const char* const names[] = {"zh-CN", "zh-TW", "en"};
  // The number serves as language id, as suffix of the radio button's name and as index into
  // names, so the three orders must agree.
  for (int lang : {0, 1, 2}) {
    Child<QRadioButton>(window, QString("language%1").arg(lang).toUtf8().constData())->click();
    // Selects the parameter tab again after the language click, so that the picture shows this
    // page.
    window.Tabs()->SetCurrentIndex(1);
    QTest::qWait(200);
    QVERIFY(window.grab().save(folder + "/params-" + names[lang] + ".png"));
  }
  // The size a 1366x768 screen leaves the window.
  window.resize(1366, 768 - 40 - 30);
  for (int lang : {0, 1, 2}) {
    Child<QRadioButton>(window, QString("language%1").arg(lang).toUtf8().constData())->click();
    window.Tabs()->SetCurrentIndex(1);
    QTest::qWait(200);
    QVERIFY(window.grab().save(folder + "/params-1366x768-" + names[lang] + ".png"));
  }
  // The write dialog after a write that failed at register 0x20.
  SimProcess refusing({"--refuse-reg", "0x20:w"});
  QVERIFY2(refusing.ok(), refusing.error().c_str());
  // Replaces the page's line source: the values read from the first simulator stay on the page,
  // but writes now go to the one that refuses.
  Attach(*window.ParamPage(), refusing);
  for (int lang : {0, 1, 2}) {
    UiLanguage = static_cast<uint8_t>(lang);
    Child<QPushButton>(*window.ParamPage(), "writeButton")->click();
    CParamWriteDlg* dialog = window.ParamPage()->WriteDialog();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->ErrorButton()->isHidden(), kTransferTimeoutMs);
    QTest::qWait(100);
    QVERIFY(dialog->grab().save(folder + "/write-error-" + names[lang] + ".png"));
    dialog->ErrorButton()->click();
    // The old dialog must be gone before the next round clicks Write, or WriteDialog() could still
    // return it.
    QTRY_VERIFY(window.ParamPage()->WriteDialog() == nullptr);
  }
}

// The question before writing a contradicting set, as a real message box.
void ParamPageTest::confirmationScreenshots() {
  const QString folder = qEnvironmentVariable("BMS_SCREENSHOT_DIR");
  if (folder.isEmpty()) QSKIP("BMS_SCREENSHOT_DIR not set");
  // Removes the scripted prompts early, so that a real message box opens and can be grabbed;
  // cleanup() resetting the empty pointer again is harmless.
  prompts_.reset();
  CParamPage page;
  page.show();
  Name(page);
  // 3000 mV contradicts the page's initial limits, such as the 58000 mV pack limit, which is what
  // raises the question. No simulator is needed, because the write is never confirmed.
  Child<QLineEdit>(page, "CellOverVoltage")->setText("3000");
  const char* const names[] = {"zh-CN", "zh-TW", "en"};
  for (int lang : {0, 1, 2}) {
    UiLanguage = static_cast<uint8_t>(lang);
    // Has to be arranged before the click: a message box holds up the code that opened it until it
    // is closed.
    GrabNextBox(folder + "/params-confirm-" + names[lang] + ".png");
    Child<QPushButton>(page, "writeButton")->click();
    // A null dialog shows that the box ended without a confirmation, so each round starts from the
    // same state.
    QCOMPARE(page.WriteDialog(), nullptr);
  }
}

QTEST_MAIN(ParamPageTest)
#include "test_param_page.moc"
