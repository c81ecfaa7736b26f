// The pack information page: list rebuild and in-place update, lamps,
// switches, clock rows, gauge and the language switch.
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QtTest>

#include "base/lang.h"
#include "controls/CBatteryGauge.h"
#include "pack/CPackInfoPage.h"

namespace {
PackStatus FourCellPack() {
  PackStatus s;
  s.cellCount = 4;
  s.ntcCount = 2;
  const uint16_t cells[] = {3300, 3310, 3330, 3320};
  std::copy(std::begin(cells), std::end(cells), s.cellVoltage);
  s.ntcTemp[0] = 2981;  // 25.0
  s.ntcTemp[1] = 2631;  // -10.0
  s.totalVoltage = 1326;
  s.current = 65536 - 150;  // -1.50 A
  s.nominalCap = 10000;
  s.remainCap = 5000;
  s.fullChargeCap = 0;  // falls back to the nominal capacity
  s.fullChargeRemainCap = 4900;
  s.rsoc = 50;
  s.cycleCount = 7;
  s.softwareVersion = 0x1a;
  s.productionDate = 22 * 512 + 4 * 32 + 1;
  const char text[] = "BMS-A1";
  s.hardwareInfo.length = sizeof text - 1;
  std::copy(text, text + sizeof text - 1, s.hardwareInfo.bytes);
  return s;
}

QString Cell(const CPackInfoPage& page, int row, int column) {
  const QTableWidgetItem* item = page.CellList()->item(row, column);
  return item ? item->text() : QString();
}

bool Shown(const CPackInfoPage& page, const QString& name) {
  const auto* widget = page.findChild<QWidget*>(name);
  if (!widget) qFatal("no widget %s", qPrintable(name));
  return !widget->isHidden();
}
}  // namespace

class PackPageTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { UiLanguage = kLangSimplified; }
  void startsWithPlaceholderValues();
  void firstStatusRebuildsWithTwoBlankRows();
  void diffLampThresholdDependsOnRebuild();
  void averageIsPackVoltageOverCells();
  void balanceLampsAndSwitches();
  void clockRowsFollowTheSensors();
  void gaugeIgnoresRsocAbove100();
  void languageSwitchRelabels();
  void staleValuesGreyEveryPicture();
};

void PackPageTest::startsWithPlaceholderValues() {
  CPackInfoPage page;
  QCOMPARE(page.BoxWidget(CPackInfoPage::kTotalVoltage)->text(), QString("0.0"));
  QCOMPARE(page.BoxWidget(CPackInfoPage::kProductionDate)->text(), QString("2016-01-01"));
  QCOMPARE(page.BoxWidget(CPackInfoPage::kCycleCount)->text(), QString("0"));
  QCOMPARE(page.CellList()->rowCount(), 15);
  QCOMPARE(page.CellList()->columnCount(), 4);
  QCOMPARE(page.CellList()->columnWidth(1), 120);
  QVERIFY(!page.Gauge()->HasPos());  // no reading yet: no value, not a full battery
  QVERIFY(Shown(page, "chargeFetOff") && !Shown(page, "chargeFetOn"));
  QCOMPARE(page.findChild<QLabel*>("labelCurrent")->text(), QString("  电流:"));
  QCOMPARE(page.findChild<QLabel*>("protectLabel2")->text(), QString("Pack过压保护:"));
}

void PackPageTest::firstStatusRebuildsWithTwoBlankRows() {
  CPackInfoPage page;
  page.ShowPackStatus(FourCellPack(), false);
  QCOMPARE(page.CellList()->rowCount(), 6);
  QCOMPARE(Cell(page, 3, 0), QString("4"));
  QCOMPARE(Cell(page, 3, 1), QString("3.320"));
  QCOMPARE(Cell(page, 4, 0), QString());
  QCOMPARE(Cell(page, 0, 3), QString("25.0"));
  QCOMPARE(Cell(page, 1, 3), QString("-10.0"));

  const auto box = [&](CPackInfoPage::Box b) { return page.BoxWidget(b)->text(); };
  QCOMPARE(box(CPackInfoPage::kTotalVoltage), QString("13.26"));
  QCOMPARE(box(CPackInfoPage::kCurrent), QString("-1.50"));
  QCOMPARE(box(CPackInfoPage::kAvgCell), QString("3.315"));  // pack voltage / cells
  QCOMPARE(box(CPackInfoPage::kMaxCell), QString("3.330"));
  QCOMPARE(box(CPackInfoPage::kMinCell), QString("3.300"));
  QCOMPARE(box(CPackInfoPage::kDiffVoltage), QString("30"));
  QCOMPARE(box(CPackInfoPage::kNominalCap), QString("100000"));
  QCOMPARE(box(CPackInfoPage::kRemainCap), QString("49000"));
  QCOMPARE(box(CPackInfoPage::kFullChargeCap), QString("100000"));
  QCOMPARE(box(CPackInfoPage::kSoftwareVersion), QString("1A"));
  QCOMPARE(box(CPackInfoPage::kProductionDate), QString("2022-04-01"));
  QCOMPARE(box(CPackInfoPage::kHardwareInfo), QString("BMS-A1"));
  QCOMPARE(page.Gauge()->Pos(), 50);

  // Five cells: the blank rows come after the cells, which stay in order.
  PackStatus five = FourCellPack();
  five.cellCount = 5;
  five.cellVoltage[4] = 3340;
  page.ShowPackStatus(five, false);
  QCOMPARE(page.CellList()->rowCount(), 7);
  QCOMPARE(Cell(page, 4, 0), QString("5"));
  QCOMPARE(Cell(page, 4, 1), QString("3.340"));
}

void PackPageTest::diffLampThresholdDependsOnRebuild() {
  CPackInfoPage page;
  PackStatus s = FourCellPack();  // 30 mV spread
  page.ShowPackStatus(s, false);
  QVERIFY(Shown(page, "diffLamp"));  // above 8 mV on a rebuild
  page.ShowPackStatus(s, false);
  QVERIFY(!Shown(page, "diffLamp"));  // not above 50 mV in place
  s.cellVoltage[0] = 3270;            // 60 mV
  page.ShowPackStatus(s, false);
  QVERIFY(Shown(page, "diffLamp"));
  QCOMPARE(page.CellList()->rowCount(), 6);  // still updated in place
}

// The average box divides the pack voltage by the cell count (whole mV),
// unlike the data log, which averages the cells.
void PackPageTest::averageIsPackVoltageOverCells() {
  CPackInfoPage page;
  const auto average = [&page] { return page.findChild<QLineEdit*>("avgCell")->text(); };
  PackStatus s = FourCellPack();
  s.totalVoltage = 1320;  // 13.20 V; the four cells average 3.315 V
  page.ShowPackStatus(s, false);
  QCOMPARE(average(), QString("3.300"));
  page.ShowPackStatus(s, false);  // updated in place alike
  QCOMPARE(average(), QString("3.300"));
  s.cellCount = 3;
  s.totalVoltage = 1000;  // 10000 mV / 3 = 3333 mV, truncated
  page.ShowPackStatus(s, false);
  QCOMPARE(average(), QString("3.333"));
  s.cellCount = 0;  // no cells: the box keeps what it showed
  page.ShowPackStatus(s, false);
  QCOMPARE(average(), QString("3.333"));
}

void PackPageTest::balanceLampsAndSwitches() {
  CPackInfoPage page;
  PackStatus s = FourCellPack();
  s.balanceStatus = 0x00000005;
  s.protectStatus = 0x1001;
  s.fetStatus = 0x03;
  page.ShowPackStatus(s, false);
  QCOMPARE(Cell(page, 0, 2), QString("ON"));
  QCOMPARE(Cell(page, 1, 2), QString());
  QCOMPARE(Cell(page, 2, 2), QString("ON"));
  for (int bit = 0; bit < 16; ++bit) QCOMPARE(Shown(page, QString("protectLamp%1").arg(bit)), bit == 0 || bit == 12);
  QVERIFY(Shown(page, "chargeFetOn") && !Shown(page, "chargeFetOff"));
  QVERIFY(Shown(page, "dischargeFetOn") && !Shown(page, "dischargeFetOff"));

  s.fetStatus = 0x02;
  s.protectStatus = 0;
  s.balanceStatus = 0;
  page.ShowPackStatus(s, false);
  QVERIFY(!Shown(page, "chargeFetOn") && Shown(page, "chargeFetOff"));
  QVERIFY(Shown(page, "dischargeFetOn"));
  QVERIFY(!Shown(page, "protectLamp0"));
  QCOMPARE(Cell(page, 0, 2), QString());
}

void PackPageTest::clockRowsFollowTheSensors() {
  CPackInfoPage page;
  PackStatus s = FourCellPack();
  s.cellCount = 8;
  s.ntcCount = 3;
  s.ntcTemp[2] = 3031;
  const uint8_t clock[] = {0x56, 0x34, 0x92, 0x02, 0x08, 0x22};  // 12:34:56 (bit 7 masked), 2022-08-02
  s.rtcData.length = sizeof clock;
  std::copy(std::begin(clock), std::end(clock), s.rtcData.bytes);
  page.ShowPackStatus(s, true);
  QCOMPARE(Cell(page, 2, 3), QString("30.0"));
  QCOMPARE(Cell(page, 3, 3), QString());
  QCOMPARE(Cell(page, 4, 3), QString("时间"));
  QCOMPARE(Cell(page, 5, 3), QString("2022-08-02"));
  QCOMPARE(Cell(page, 6, 3), QString("12:34:56"));
  // Without the option an in-place update empties the clock rows.
  page.ShowPackStatus(s, false);
  QCOMPARE(Cell(page, 4, 3), QString());
  QCOMPARE(Cell(page, 6, 3), QString());
}

void PackPageTest::gaugeIgnoresRsocAbove100() {
  CPackInfoPage page;
  PackStatus s = FourCellPack();
  s.rsoc = 77;
  page.ShowPackStatus(s, false);
  s.rsoc = 101;
  page.ShowPackStatus(s, false);
  QCOMPARE(page.Gauge()->Pos(), 77);
}

void PackPageTest::languageSwitchRelabels() {
  CPackInfoPage page;
  page.ShowPackStatus(FourCellPack(), false);
  UiLanguage = kLangEnglish;
  page.ApplyLanguage();
  QCOMPARE(page.CellList()->horizontalHeaderItem(1)->text(), QString("Voltage(V)"));
  QCOMPARE(page.findChild<QLabel*>("labelDiffVoltage")->text(), QString("Diff Voltage:"));
  QCOMPARE(page.findChild<QLabel*>("protectLabel12")->text(), QString("SOFT LOCK:"));
  QCOMPARE(Cell(page, 0, 1), QString("3.300"));  // rows keep their text
  UiLanguage = kLangTraditional;
  page.ApplyLanguage();
  QCOMPARE(page.findChild<QLabel*>("labelFullChargeCap")->text(), QString("滿充容量:"));
  QCOMPARE(page.CellList()->horizontalHeaderItem(3)->text(), QString("溫度(`C)"));
  UiLanguage = kLangSimplified;
  page.ApplyLanguage();
  QCOMPARE(page.findChild<QLabel*>("labelCurrent")->text(), QString("电流:"));
  QCOMPARE(page.findChild<QLabel*>("protectLabel2")->text(), QString("整组过压保护:"));
}

// Stale readings: the boxes, lamps, switches and gauge all turn grey, and
// the next good reading brings their colours back.
void PackPageTest::staleValuesGreyEveryPicture() {
  CPackInfoPage page;
  PackStatus status = FourCellPack();
  status.protectStatus = 0x0001;
  status.fetStatus = 0x03;
  page.ShowPackStatus(status, false);
  QVERIFY(page.Gauge()->HasPos());
  const auto pictures = [&] {
    QList<QLabel*> all;
    for (const char* name : {"chargeFetOn", "dischargeFetOn", "diffLamp"}) all << page.findChild<QLabel*>(name);
    for (QLabel* label : page.findChildren<QLabel*>(QRegularExpression("^protectLamp"))) all << label;
    return all;
  };
  QVERIFY(pictures().size() > 3);
  for (QLabel* picture : pictures()) QVERIFY2(picture->isEnabled(), qPrintable(picture->objectName()));

  page.MarkStale(12);
  QVERIFY(page.Gauge()->Stale());
  for (QLabel* picture : pictures()) QVERIFY2(!picture->isEnabled(), qPrintable(picture->objectName()));

  page.ShowPackStatus(status, false);
  QVERIFY(!page.Gauge()->Stale());
  for (QLabel* picture : pictures()) QVERIFY(picture->isEnabled());
}

QTEST_MAIN(PackPageTest)
#include "test_pack_page.moc"
