// The curve page: live curves from a polled virtual BMS, a saved log opened
// as curves, and zoom, crosshair, legend and the two exports.
#include <QChart>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QFile>
#include <QGraphicsLineItem>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "app/CMainDlg.h"
#include "base/lang.h"
#include "base/port_claim.h"
#include "controls/CColorTabCtrl.h"
#include "pack/CCurvePage.h"
#include "pack/data_log.h"
#include "tests/gui/find_child.h"
#include "tests/support/sim_process.h"
#include "ui/CUiPrompts.h"

namespace {
// Upper limit for the wait on live data, not a fixed delay: the wait ends as soon as its condition
// holds.
constexpr int kLiveTimeoutMs = 15000;

// One second later on every call.
class SteppingClock : public LocalTimeSource {
 public:
  // The first call gives 12:00:00 and the 61st 12:01:00. Minutes do not carry into the hour, so
  // the times are valid for the first 3600 calls.
  LocalDateTime Now() override {
    LocalDateTime t{2024, 6, 1, 12, 0, 0};
    t.second = step_ % 60;
    t.minute = step_ / 60;
    ++step_;
    return t;
  }

 private:
  int step_ = 0;
};

// Builds a poll result whose cells rise by 10 mV each, so the last cell is always the highest and
// the first the lowest: Pack(4, 3300) gives 3300, 3310, 3320 and 3330.
PackStatus Pack(int cells, uint16_t firstMv) {
  PackStatus s;
  s.cellCount = static_cast<uint8_t>(cells);
  for (int c = 0; c < cells; ++c) s.cellVoltage[c] = static_cast<uint16_t>(firstMv + 10 * c);
  s.ntcCount = 2;
  // Tenths of a kelvin: 3001 is expected as (3001 - 2731) / 10 = 27.0 °C further down.
  s.ntcTemp[0] = 2981;
  s.ntcTemp[1] = 3001;
  // -250 as an unsigned 16-bit two's complement value, in steps of 10 mA; the curves and the
  // readout must show it as -2.5 A.
  s.current = 65536 - 250;
  s.totalVoltage = 1650;
  s.rsoc = 60;
  return s;
}

PackSample Sample(int64_t timeMs, uint16_t mv) {
  PackStatus s = Pack(4, mv);
  return SampleOf(s, timeMs);
}

// Needs a chart that already has a horizontal axis, with a QDateTimeAxis as the first one; the
// cast result is used without a null check.
int64_t AxisFrom(QChart* chart) {
  return qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).first())->min().toMSecsSinceEpoch();
}
}  // namespace

// Tests the page both inside the main window against a simulated pack and alone with samples put
// into its history. init and cleanup run around every test function, giving each one a fresh
// temporary directory and a fresh set of scripted prompts. Scripted file answers must be queued
// before the click that opens a file, and messages are read back afterwards. The interface
// language, the current worker and the port claim outlive a single test, so they are reset here.
class CurvePageTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    // The language is a global, and languageSwitchRelabels leaves it on Traditional Chinese.
    UiLanguage = kLangSimplified;
    dir_ = std::make_unique<QTemporaryDir>();
    prompts_ = std::make_unique<ScopedScriptedPrompts>();
  }
  void cleanup() {
    prompts_.reset();
    // Also reached when a check fails and leaves the test early, so a poll still running is waited
    // for before the port claim is given up.
    JoinCurrentWorker();
    ReleasePort();
  }
  void livePollsFillTheCharts();
  void opensASavedLogAndGoesBackToLive();
  void zoomCrosshairLegendAndExports();
  void languageSwitchRelabels();
  void picturesForTheReadme();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ScopedScriptedPrompts> prompts_;
};

void CurvePageTest::livePollsFillTheCharts() {
  SimProcess sim({"--cells", "5", "--sensors", "2"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options{dir_->filePath("Comfig.ini"), QString::fromStdString(sim.Port()), false, false};
  CMainDlg window(options);
  window.SetPollIntervalMs(100);
  QCOMPARE(window.Tabs()->TabCount(), 4);
  QCOMPARE(window.Tabs()->CaptionAt(3), QString("曲线"));
  window.Tabs()->SetCurrentIndex(3);
  window.show();
  CCurvePage* page = window.CurvePage();
  QVERIFY(page->isVisible());
  window.OnStart();
  // The size test comes first because && stops there, so CellSeries()[0] is not touched before the
  // series exist.
  QTRY_VERIFY_WITH_TIMEOUT(page->CellSeries().size() == 5 && page->CellSeries()[0]->count() >= 3, kLiveTimeoutMs);
  window.OnStop();
  // Stop, join, then process events: no further poll can start, and whatever the worker had queued
  // for this thread is handled before the counts are compared.
  JoinCurrentWorker();
  QCoreApplication::processEvents();

  // Every cycle is one point in every line, at the value the pack reported.
  const PackHistory& history = page->LiveHistory();
  QCOMPARE(page->CellSeries()[4]->count(), static_cast<int>(history.Size()));
  QCOMPARE(page->CurrentSeries()->count(), static_cast<int>(history.Size()));
  QCOMPARE(page->SocSeries()->count(), static_cast<int>(history.Size()));
  QCOMPARE(page->TemperatureSeries().size(), size_t(2));
  const QPointF last = page->CellSeries()[2]->at(page->CellSeries()[2]->count() - 1);
  QCOMPARE(static_cast<int64_t>(last.x()), history.Newest()->timeMs);
  // The line holds volts and the history millivolts; rounding removes the floating-point error of
  // the conversion.
  QCOMPARE(qRound(last.y() * 1000), int(history.Newest()->cellMv[2]));
  QCOMPARE(history.Newest()->cellCount, uint8_t(5));
}

void CurvePageTest::opensASavedLogAndGoesBackToLive() {
  const QString path = dir_->filePath("记录数据20240601.xls");
  SteppingClock clock;
  DataLog log(clock);
  QVERIFY(log.Create(path.toStdString()));
  for (int i = 0; i < 3; ++i) log.AppendRow(Pack(4, 3300));
  // Rows 0 to 2 have four cells and rows 3 and 4 have five, so the first line gets 5 points and
  // the fifth only 2. The fifth line starts at 3200 + 4 * 10 = 3240 mV, the 3.24 checked below.
  for (int i = 0; i < 2; ++i) log.AppendRow(Pack(5, 3200));  // a fifth cell joins

  CCurvePage page;
  // One live sample with its own voltage, so that the return to live data can be told from the
  // log: 1 point at 3.5 V instead of 5 points.
  page.LiveHistory().Add(Sample(1000, 3500));
  page.resize(1000, 700);
  page.show();
  prompts_->fileAnswers.push_back(path);
  Child<QPushButton>(page, "openLogButton")->click();
  QVERIFY(page.ShowingLog());
  QVERIFY(Child<QLabel>(page, "curveSource")->text().contains("记录数据20240601.xls"));
  QCOMPARE(page.CellSeries().size(), size_t(5));
  QCOMPARE(page.CellSeries()[0]->count(), 5);
  QCOMPARE(page.CellSeries()[4]->count(), 2);
  QCOMPARE(page.CellSeries()[4]->at(0).y(), 3.24);
  QCOMPARE(page.TemperatureSeries()[1]->at(0).y(), 27.0);
  QCOMPARE(page.CurrentSeries()->at(0).y(), -2.5);
  // Only the distance between rows is checked, so the test does not depend on how often the log
  // reads the clock before its first row.
  QCOMPARE(static_cast<int64_t>(page.CellSeries()[0]->at(1).x() - page.CellSeries()[0]->at(0).x()), 1000);

  // A file that is not a log: a message, and the shown log stays.
  const QString foreign = dir_->filePath("pack.fig");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // page opens the file.
  std::ofstream(foreign.toStdString()) << "[BMS]\nDesignCapacity=10000\n";
  prompts_->fileAnswers.push_back(foreign);
  Child<QPushButton>(page, "openLogButton")->click();
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QCOMPARE(prompts_->messages[0].caption, QString("Error"));
  QVERIFY2(prompts_->messages[0].text.contains("不是本工具的数据记录"), qPrintable(prompts_->messages[0].text));
  QVERIFY(page.ShowingLog());

  Child<QPushButton>(page, "liveButton")->click();
  QVERIFY(!page.ShowingLog());
  QCOMPARE(page.CellSeries()[0]->count(), 1);
  // The log's fifth line can still be indexed after the return to four-cell live data; it is
  // emptied, not removed.
  QCOMPARE(page.CellSeries()[4]->count(), 0);
  QCOMPARE(page.CellSeries()[0]->at(0).y(), 3.5);
}

void CurvePageTest::zoomCrosshairLegendAndExports() {
  CCurvePage page;
  const int64_t start = EpochSecondsOf({2024, 6, 1, 12, 0, 0}) * 1000;
  for (int i = 0; i < 600; ++i) page.LiveHistory().Add(Sample(start + i * 1000, static_cast<uint16_t>(3300 + i % 7)));
  page.resize(1100, 700);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  // The samples went straight into the history, so the page is redrawn before its range is read.
  page.Redraw();
  QCOMPARE(page.RangeFrom(), start);
  QCOMPARE(page.RangeTo(), start + 599 * 1000);

  // Zooming one place moves all three time axes; new data does not move a zoom.
  page.SetTimeRange(start + 100 * 1000, start + 200 * 1000);
  for (QChart* chart : {page.CellChart(), page.PowerChart(), page.TemperatureChart()})
    QCOMPARE(AxisFrom(chart), start + 100 * 1000);
  // Samples 100 to 200 inclusive are 101 points, plus 99 and 201 on either side.
  QCOMPARE(page.CellSeries()[0]->count(), 103);  // the range and one sample either side
  // A factor of 0.5 halves the 100 s span around the given instant: 150 s minus and plus 25 s
  // gives 125 to 175 s.
  page.ZoomAround(start + 150 * 1000, 0.5);
  QCOMPARE(page.RangeFrom(), start + 125 * 1000);
  QCOMPARE(page.RangeTo(), start + 175 * 1000);
  // Places the next poll one second after the last stored sample, which lies at 599 s, so the
  // times keep rising.
  page.SetClock([start] { return start + 600 * 1000; });
  page.AddPackStatus(Pack(4, 3300));
  QCOMPARE(page.RangeFrom(), start + 125 * 1000);
  // The reset is also needed for the crosshair below: its instant, 10.4 s, lies outside the zoomed
  // 125 to 175 s.
  Child<QPushButton>(page, "resetZoomButton")->click();
  QCOMPARE(page.RangeFrom(), start);

  // 400 ms past a sample, so the readout must snap to sample 10. Its first cell is 3300 + 10 % 7 =
  // 3303 mV and its fourth 3333 mV, the "3.333 V" expected below; sample 11 would give 3.334 V.
  page.ShowCrosshairAt(start + 10 * 1000 + 400);
  // One instant is at one x in all three charts: the plot areas share their
  // left and right edges although the value axes' labels differ in width
  // and only the power chart has a right axis.
  const auto sameEdges = [](QChart* a, QChart* b) {
    return std::abs(a->plotArea().left() - b->plotArea().left()) < 1 &&
           std::abs(a->plotArea().right() - b->plotArea().right()) < 1;
  };
  QTRY_VERIFY(sameEdges(page.CellChart(), page.PowerChart()) && sameEdges(page.PowerChart(), page.TemperatureChart()));
  const auto crosshairX = [](QChart* chart) {
    for (QGraphicsItem* item : chart->childItems())
      if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item); line && line->isVisible())
        return line->line().x1();
    // With no visible line the result is -1, which then fails the comparison with the left edge of
    // the plot.
    return -1.0;
  };
  const qreal x = crosshairX(page.CellChart());
  QVERIFY(x > page.CellChart()->plotArea().left());
  QVERIFY(std::abs(crosshairX(page.PowerChart()) - x) < 1 && std::abs(crosshairX(page.TemperatureChart()) - x) < 1);
  QVERIFY(page.CellChart()->plotArea().width() > 500);
  const QString readout = page.CrosshairText();
  QVERIFY2(readout.contains("12:00:10") && readout.contains("Cell4▲ 3.333 V") && readout.contains("-2.50 A") &&
               readout.contains("SOC 60 %") && readout.contains("温度2 27.0 °C"),
           qPrintable(readout));

  // A cell's check box hides its line (through redraws) and shows it again;
  // the highest and lowest cell of the newest poll are marked.
  auto* toggle = Child<QCheckBox>(page, "cellToggle2");
  toggle->click();
  QVERIFY(!page.CellSeries()[1]->isVisible());
  page.Redraw();
  QVERIFY(!page.CellSeries()[1]->isVisible());
  toggle->click();
  QVERIFY(page.CellSeries()[1]->isVisible());
  // The newest poll is the Pack(4, 3300) added above, with cell 4 at 3330 mV and cell 1 at 3300
  // mV.
  QCOMPARE(Child<QCheckBox>(page, "cellToggle4")->text(), QString("4▲"));
  QCOMPARE(Child<QCheckBox>(page, "cellToggle1")->text(), QString("1▼"));

  // The export follows the visible range: 0 to 9 s inclusive is 10 samples. With two header lines
  // and the empty piece that split leaves after the last line break, that makes 13 entries.
  page.SetTimeRange(start, start + 9 * 1000);
  const QString csv = dir_->filePath("curves.csv");
  QVERIFY(page.ExportCsv(csv));
  QFile file(csv);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  // The literal is split after the byte order mark because a hex escape takes in every hex digit
  // that follows: the "da" of "date" would otherwise become part of \xBF.
  QVERIFY(
      lines[0].startsWith("\xEF\xBB\xBF"
                          "date,time,cell1,cell2,cell3,cell4,voltage,current,soc,temp1,temp2"));
  // Splitting at \n leaves the \r of each CRLF line end in place.
  QCOMPARE(lines[1], QByteArray(",,V,V,V,V,V,A,%,°C,°C\r"));
  QCOMPARE(lines.size(), 2 + 10 + 1);

  const QString png = dir_->filePath("curves.png");
  QVERIFY(page.ExportPng(png));
  QImage image(png);
  QVERIFY(!image.isNull());
  QVERIFY(image.width() > 500);

  // The directory does not exist, so the export must return false and report the path. A message
  // count of 1 also shows that the two successful exports raised none.
  QVERIFY(!page.ExportCsv(dir_->filePath("missing/curves.csv")));
  QCOMPARE(prompts_->messages.size(), size_t(1));
  QVERIFY(prompts_->messages[0].text.contains("missing/curves.csv"));
}

void CurvePageTest::languageSwitchRelabels() {
  CCurvePage page;
  UiLanguage = kLangEnglish;
  // Changing the global does not relabel an existing page; ApplyLanguage reads it again and sets
  // the texts, including the label that names the data source.
  page.ApplyLanguage();
  QCOMPARE(Child<QPushButton>(page, "openLogButton")->text(), QString("Open log"));
  QCOMPARE(Child<QPushButton>(page, "liveButton")->text(), QString("Live"));
  QCOMPARE(page.CellChart()->title(), QString("Cell voltages (V)"));
  UiLanguage = kLangTraditional;
  page.ApplyLanguage();
  QCOMPARE(Child<QPushButton>(page, "openLogButton")->text(), QString("打開記錄"));
  QCOMPARE(Child<QLabel>(page, "curveSource")->text(), QString("即時數據"));
}

// Not a check: with BMS_SCREENSHOT_DIR set (and a display, e.g. under
// xvfb-run with QT_QPA_PLATFORM=xcb) writes the README's pictures of the
// curve tab on a virtual pack whose scenario runs 240 times faster.
void CurvePageTest::picturesForTheReadme() {
  const QString dir = qEnvironmentVariable("BMS_SCREENSHOT_DIR");
  if (dir.isEmpty()) QSKIP("BMS_SCREENSHOT_DIR is not set");
  SimProcess sim({"--cells", "8", "--sensors", "3", "--speed", "240"});
  QVERIFY2(sim.ok(), sim.error().c_str());
  MainOptions options{dir_->filePath("Comfig.ini"), QString::fromStdString(sim.Port()), false, false};
  CMainDlg window(options);
  window.SetPollIntervalMs(50);
  window.show();
  window.OnStart();
  CCurvePage* page = window.CurvePage();
  // At 50 ms between polls, 150 samples take at least about 7 seconds; the limit leaves ample room
  // for a slow machine.
  QTRY_VERIFY_WITH_TIMEOUT(page->LiveHistory().Size() >= 150, 120000);
  window.OnStop();
  JoinCurrentWorker();
  const PackHistory& history = page->LiveHistory();
  // Indexed by the number in the radio buttons' names, language0 to language2, so the order here
  // must match theirs.
  const char* const names[] = {"zh-CN", "zh-TW", "en"};
  for (int language = 0; language < 3; ++language) {
    Child<QRadioButton>(window, qPrintable(QString("language%1").arg(language)))->click();
    window.Tabs()->SetCurrentIndex(3);
    page->Redraw();
    // Two thirds along the history, for example sample 100 of 150, so the readout shows a stored
    // sample.
    page->ShowCrosshairAt(history[history.Size() * 2 / 3].timeMs);
    // Runs the event loop for a moment so that layout and painting settle before the window is
    // grabbed.
    QTest::qWait(200);
    QVERIFY(window.grab().save(QString("%1/curves-%2.png").arg(dir, names[language])));
  }
}

QTEST_MAIN(CurvePageTest)
#include "test_curve_page.moc"
