// The custom-drawn controls: battery gauge fill rule, the progress bar's
// redraw rule and thread hand-off, and the tab control's page switching.
#include <QImage>
#include <QLabel>
#include <QtTest>
#include <thread>

#include "controls/CBatteryGauge.h"
#include "controls/CColorTabCtrl.h"
#include "controls/CTextProgressCtrl.h"

// Drives the controls through their public setters and mouse events, then checks getters, paint
// counts and single pixels of a grabbed image. Qt Test runs each private slot as its own test,
// except gaugeFillShare_data, which only supplies the rows for gaugeFillShare. Every test builds
// its own widget on the stack, so no state passes from one to the next and they can run in any
// order. Tests that count repaints or need real visibility show the widget first; the pixel tests
// render it with grab() without showing it.
class ControlsTest : public QObject {
  Q_OBJECT
 private slots:
  void gaugeFillShare_data();
  void gaugeFillShare();
  void gaugeIgnoresOutOfRange();
  void gaugePaintsFillFromTheBottom();
  void progressRedrawsOnlyWhenWidthChanges();
  void progressFromWorkerRepaintsOnOwnThread();
  void progressWritesTextInTwoColours();
  void tabsSwitchPagesAndTrackHover();
};

void ControlsTest::gaugeFillShare_data() {
  QTest::addColumn<int>("position");
  QTest::addColumn<double>("share");
  QTest::addColumn<int>("pixelsOf150");  // truncated
  // 50 and 96 both fit share = position / 100 * 14/15, which would reach only 0.9333 at 100; the
  // 100 row expects 1.0 instead. For 50, 7/15 of 150 is 70 on paper, but the expected 69 shows the
  // floating-point product landing just under 70 before truncation.
  QTest::newRow("half") << 50 << 0.46667 << 69;
  QTest::newRow("body nearly full") << 96 << 0.896 << 134;
  QTest::newRow("terminal full") << 100 << 1.0 << 150;
  QTest::newRow("empty") << 0 << 0.0 << 0;
}

void ControlsTest::gaugeFillShare() {
  QFETCH(int, position);
  QFETCH(double, share);
  QFETCH(int, pixelsOf150);
  CBatteryGauge gauge;
  gauge.SetPos(position);
  QVERIFY2(std::abs(gauge.FilledShare() - share) < 1e-4, qPrintable(QString::number(gauge.FilledShare())));
  QCOMPARE(gauge.FilledHeight(150), pixelsOf150);
}

void ControlsTest::gaugeIgnoresOutOfRange() {
  CBatteryGauge gauge;
  gauge.SetPos(42);
  // Values outside the range are dropped, not clamped: 101 must leave 42 in place rather than
  // become 100.
  gauge.SetPos(101);
  QCOMPARE(gauge.Pos(), 42);
  gauge.SetPos(-1);
  QCOMPARE(gauge.Pos(), 42);
  gauge.SetRange(200, 0);  // swapped into 0..200
  gauge.SetPos(150);
  QCOMPARE(gauge.Pos(), 150);
}

void ControlsTest::gaugePaintsFillFromTheBottom() {
  CBatteryGauge gauge;
  // One pixel of border on each side leaves the inner area starting at (1, 1), hence the "1 +" in
  // the coordinates below.
  gauge.resize(62, 152);  // inner 60 x 150
  gauge.SetEmptyColor(QColor(200, 200, 200));
  gauge.SetPos(50);
  const QImage image = gauge.grab().toImage();
  const int filled = gauge.FilledHeight(150);
  QCOMPARE(filled, 69);
  // Column 5 stays clear of the centred text.
  const int x = 1 + 5;
  QCOMPARE(image.pixelColor(x, 1 + 149), QColor(70, 240, 20));
  // Inner rows count from the top, so with 69 filled rows the topmost filled one is 1 + 150 - 69 =
  // 82, and row 81 must still be empty.
  QCOMPARE(image.pixelColor(x, 1 + 150 - filled), QColor(70, 240, 20));
  QCOMPARE(image.pixelColor(x, 1 + 150 - filled - 1), QColor(200, 200, 200));
}

void ControlsTest::progressRedrawsOnlyWhenWidthChanges() {
  CTextProgressCtrl bar;
  bar.resize(100, 20);
  bar.SetRange(0, 1000);
  bar.show();
  QVERIFY(QTest::qWaitForWindowExposed(&bar));
  // Handles paints still pending from show(), so that the baseline count below does not grow by
  // itself.
  QCoreApplication::processEvents();
  const int before = bar.PaintCount();
  // SetPos returns the previous position. The count is read without running the event loop in
  // between, so on the widget's own thread the repaint has to happen inside SetPos.
  QCOMPARE(bar.SetPos(10), 0);   // 1 pixel
  QCOMPARE(bar.SetPos(15), 10);  // still 1 pixel: no redraw
  QCOMPARE(bar.PaintCount(), before + 1);
  bar.SetPos(20);  // 2 pixels
  QCOMPARE(bar.PaintCount(), before + 2);
}

void ControlsTest::progressFromWorkerRepaintsOnOwnThread() {
  CTextProgressCtrl bar;
  bar.resize(100, 20);
  bar.show();
  QVERIFY(QTest::qWaitForWindowExposed(&bar));
  QCoreApplication::processEvents();
  const int before = bar.PaintCount();
  std::thread worker([&bar] { bar.SetPos(50); });
  // The join keeps bar alive for as long as the worker uses it. It runs no events, so the repaint
  // the worker asked for is still waiting at the next check; QTRY_COMPARE then runs the event loop
  // and lets it happen.
  worker.join();
  QCOMPARE(bar.PaintCount(), before);  // not painted on the worker
  QTRY_COMPARE(bar.PaintCount(), before + 1);
  QCOMPARE(bar.Pos(), 50);
}

void ControlsTest::progressWritesTextInTwoColours() {
  CTextProgressCtrl bar;
  bar.resize(200, 30);
  bar.SetBarColor(QColor(0, 0, 255));
  bar.SetBarBkColor(QColor(255, 255, 255));
  bar.SetTextBkColor(QColor(255, 255, 0));  // text over the bar
  bar.SetTextColor(QColor(255, 0, 0));      // text over the empty part
  // Half of the 200 pixel width, so the bar ends at x = 100, the column where the loop below
  // switches from one text colour to the other.
  bar.SetPos(50);
  const QImage image = bar.grab().toImage();
  bool yellowOnBar = false;
  bool redOnRest = false;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) {
      const QColor c = image.pixelColor(x, y);
      // The low blue limit keeps out the white background, and the red and green limits keep out
      // the blue bar.
      if (x < 100 && c.red() > 200 && c.green() > 200 && c.blue() < 80) yellowOnBar = true;
      // Red ink on white, allowing for the thin anti-aliased strokes of a
      // small font (Windows' GDI draws "%" with no pure red pixel).
      if (x >= 100 && c.red() > 200 && c.green() < 170 && c.blue() < 170) redOnRest = true;
      QVERIFY2(!(x < 100 && c.red() > 200 && c.green() < 80), "red text over the bar");
    }
  QVERIFY(yellowOnBar);
  QVERIFY(redOnRest);
}

void ControlsTest::tabsSwitchPagesAndTrackHover() {
  CColorTabCtrl tabs;
  tabs.resize(400, 300);
  // The labels are created without a parent and are used again after RemoveAllTabs, so that call
  // must leave the page widgets alive.
  auto* first = new QLabel("one");
  auto* second = new QLabel("two");
  tabs.AddPage(first, "First", 0);
  tabs.AddPage(second, "Second", 1);
  tabs.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tabs));
  QVERIFY(first->isVisible());
  QVERIFY(!second->isVisible());
  QCOMPARE(first->geometry(), tabs.PageRect());

  QTest::mouseMove(&tabs, tabs.TabRect(1).center());
  // Retried because the hover state may change only once the event loop has delivered the move.
  QTRY_COMPARE(tabs.HoveredTab(), 1);
  QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.TabRect(1).center());
  QCOMPARE(tabs.CurrentIndex(), 1);
  QVERIFY(second->isVisible());
  QVERIFY(!first->isVisible());

  // Adding the pages again shows the first one, whichever was open.
  tabs.RemoveAllTabs();
  QCOMPARE(tabs.TabCount(), 0);
  tabs.AddPage(first, "Eins", 0);
  tabs.AddPage(second, "Zwei", 1);
  QCOMPARE(tabs.CurrentIndex(), 0);
  QVERIFY(first->isVisible());
  QVERIFY(!second->isVisible());
  QCOMPARE(tabs.CaptionAt(1), QString("Zwei"));
}

QTEST_MAIN(ControlsTest)
#include "test_controls.moc"
