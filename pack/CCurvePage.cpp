#include "pack/CCurvePage.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/lang.h"
#include "link/bms_units.h"
#include "pack/curve_data.h"
#include "pack/data_log.h"
#include "pack/fixed_point.h"
#include "ui/CKeyGuard.h"
#include "ui/CUiPrompts.h"
#include "ui/CUiText.h"

namespace {

const QMargins kChartMargins(4, 2, 4, 2);

constexpr int64_t kMinSpanMs = 10 * 1000;  // the time axis shows at least ten seconds
constexpr double kWheelStep = 0.8;         // one wheel notch shows 80 % of the span

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

QList<QPointF> Points(const CurveLine& line) {
  QList<QPointF> points;
  points.reserve(static_cast<qsizetype>(line.size()));
  for (const CurvePoint& p : line) points.append(QPointF(static_cast<qreal>(p.timeMs), p.value));
  return points;
}

// Lowest and highest value of some lines, widened so a flat line is visible.
void FitAxis(QValueAxis* axis, const std::vector<const CurveLine*>& lines, double minSpan) {
  double low = 0, high = 0;
  bool any = false;
  for (const CurveLine* line : lines)
    for (const CurvePoint& p : *line) {
      low = any ? std::min(low, p.value) : p.value;
      high = any ? std::max(high, p.value) : p.value;
      any = true;
    }
  if (!any) return;
  double margin = std::max<double>((high - low) * 0.08, minSpan / 2);
  axis->setRange(low - margin, high + margin);
}

// A chart view that hands wheel, pointer and double clicks to the page; a
// drag draws the rubber band of the time axis (the chart zooms to it).
class CurveView : public QChartView {
 public:
  CurveView(QChart* chart, CCurvePage* page, QWidget* parent) : QChartView(chart, parent), page_(page) {
    setRubberBand(QChartView::HorizontalRubberBand);
    setRenderHint(QPainter::Antialiasing, false);
    setMouseTracking(true);
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0) page_->ZoomAround(TimeAt(event->position()), std::pow(kWheelStep, notches));
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    page_->ShowCrosshairAt(TimeAt(event->position()));
    QChartView::mouseMoveEvent(event);
  }
  // A rubber band (left button) or a zoom out (right button) has changed
  // this chart's time axis: every chart follows.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QChartView::mouseReleaseEvent(event);
    const auto* axis = qobject_cast<QDateTimeAxis*>(chart()->axes(Qt::Horizontal).value(0));
    if (!axis) return;
    const int64_t from = axis->min().toMSecsSinceEpoch(), to = axis->max().toMSecsSinceEpoch();
    if (from != page_->RangeFrom() || to != page_->RangeTo()) page_->SetTimeRange(from, to);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    page_->ResetZoom();
    event->accept();
  }

 private:
  int64_t TimeAt(QPointF viewPos) const {
    const QRectF plot = chart()->plotArea();
    const QPointF at = chart()->mapFromScene(mapToScene(viewPos.toPoint()));
    const double share = plot.width() > 0 ? std::clamp((at.x() - plot.left()) / plot.width(), 0.0, 1.0) : 0.0;
    return page_->RangeFrom() +
           static_cast<int64_t>(share * static_cast<double>(page_->RangeTo() - page_->RangeFrom()));
  }

  CCurvePage* page_;
};

QPushButton* Button(const char* name, QWidget* parent, QHBoxLayout* row) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  row->addWidget(button);
  return button;
}

}  // namespace

CCurvePage::CCurvePage(QWidget* parent) : QWidget(parent), nowMs_(SystemNowMs) {
  setObjectName("curvePage");
  SwallowEscapeAndEnter(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  auto* row = new QHBoxLayout;
  openButton_ = Button("openLogButton", this, row);
  liveButton_ = Button("liveButton", this, row);
  resetButton_ = Button("resetZoomButton", this, row);
  pngButton_ = Button("exportPngButton", this, row);
  csvButton_ = Button("exportCsvButton", this, row);
  sourceLabel_ = new QLabel(this);
  sourceLabel_->setObjectName("curveSource");
  row->addSpacing(12);
  row->addWidget(sourceLabel_, 1);
  hintLabel_ = new QLabel(this);
  hintLabel_->setObjectName("curveHint");
  row->addWidget(hintLabel_);
  column->addLayout(row);
  connect(openButton_, &QPushButton::clicked, this, &CCurvePage::OnOpenLog);
  connect(liveButton_, &QPushButton::clicked, this, &CCurvePage::OnLive);
  connect(resetButton_, &QPushButton::clicked, this, &CCurvePage::ResetZoom);
  connect(pngButton_, &QPushButton::clicked, this, &CCurvePage::OnExportPng);
  connect(csvButton_, &QPushButton::clicked, this, &CCurvePage::OnExportCsv);

  BuildCharts(column);
  readout_ = new QLabel(this);
  readout_->setObjectName("curveReadout");
  readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  readout_->setMinimumHeight(20);
  column->addWidget(readout_);
  ApplyLanguage();
  Redraw();
}

CCurvePage::~CCurvePage() = default;

void CCurvePage::BuildCharts(QVBoxLayout* column) {
  chartBox_ = new QWidget(this);
  chartBox_->setObjectName("curveCharts");
  auto* columns = new QHBoxLayout(chartBox_);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(0);
  columns->addLayout(stack, 1);
  // The cells get a legend of their own beside the charts: a check box per
  // cell, eight to a column, each hiding or showing its line.
  cellLegend_ = new QWidget(chartBox_);
  cellLegend_->setObjectName("cellLegend");
  cellLegendGrid_ = new QGridLayout(cellLegend_);
  cellLegendGrid_->setContentsMargins(4, 20, 4, 4);
  cellLegendGrid_->setSpacing(1);
  columns->addWidget(cellLegend_, 0, Qt::AlignTop);
  const char* const names[] = {"cellChart", "powerChart", "temperatureChart"};
  for (int i = 0; i < 3; ++i) {
    auto* chart = new QChart;
    chart->setMargins(kChartMargins);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    QFont title = chart->titleFont();
    title.setPointSize(9);
    title.setBold(true);
    chart->setTitleFont(title);
    auto* axis = new QDateTimeAxis;
    axis->setTickCount(7);
    QFont labels = axis->labelsFont();
    labels.setPointSize(8);
    axis->setLabelsFont(labels);
    chart->addAxis(axis, Qt::AlignBottom);
    timeAxes_[i] = axis;
    charts_[i] = chart;
    auto* view = new CurveView(chart, this, chartBox_);
    view->setObjectName(names[i]);
    views_[i] = view;
    stack->addWidget(view, i == 0 ? 3 : 2);
    crosshairs_[i] = new QGraphicsLineItem(chart);
    crosshairs_[i]->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    crosshairs_[i]->setZValue(100);
    crosshairs_[i]->hide();
  }
  const auto valueAxis = [](QChart* chart, Qt::Alignment side, const char* format) {
    auto* axis = new QValueAxis;
    axis->setLabelFormat(format);
    QFont labels = axis->labelsFont();
    labels.setPointSize(8);
    axis->setLabelsFont(labels);
    chart->addAxis(axis, side);
    return axis;
  };
  cellAxis_ = valueAxis(charts_[0], Qt::AlignLeft, "%.3f");
  currentAxis_ = valueAxis(charts_[1], Qt::AlignLeft, "%.1f");
  socAxis_ = valueAxis(charts_[1], Qt::AlignRight, "%d");
  socAxis_->setRange(0, 100);
  temperatureAxis_ = valueAxis(charts_[2], Qt::AlignLeft, "%.1f");

  QFont legendFont = charts_[0]->legend()->font();
  legendFont.setPointSize(7);
  for (QChart* chart : charts_) {
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->legend()->setFont(legendFont);
  }
  charts_[0]->legend()->hide();
  const auto addLine = [](QChart* chart, QValueAxis* y, QDateTimeAxis* x, QColor color) {
    auto* series = new QLineSeries;
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    series->setPen(QPen(color, 1.5));
    return series;
  };
  currentSeries_ = addLine(charts_[1], currentAxis_, timeAxes_[1], QColor(200, 60, 40));
  socSeries_ = addLine(charts_[1], socAxis_, timeAxes_[1], QColor(40, 110, 200));
  column->addWidget(chartBox_, 1);
}

// Lines for every cell and sensor seen so far; a legend click on a cell
// hides or shows it, and the choice survives redraws.
void CCurvePage::EnsureSeries(int cells, int sensors) {
  while (static_cast<int>(cellSeries_.size()) < cells) {
    auto* series = new QLineSeries;
    charts_[0]->addSeries(series);
    series->attachAxis(timeAxes_[0]);
    series->attachAxis(cellAxis_);
    const size_t index = cellSeries_.size();
    cellSeries_.push_back(series);
    hiddenCells_.push_back(false);
    auto* toggle = new QCheckBox(QString::number(index + 1), cellLegend_);
    toggle->setObjectName(QString("cellToggle%1").arg(index + 1));
    toggle->setAccessibleName(QString("Cell%1").arg(index + 1));
    toggle->setChecked(true);
    QPixmap swatch(10, 10);
    swatch.fill(series->color());
    toggle->setIcon(QIcon(swatch));
    QFont font = toggle->font();
    font.setPointSize(7);
    toggle->setFont(font);
    constexpr int kRows = 8;
    cellLegendGrid_->addWidget(toggle, static_cast<int>(index) % kRows, static_cast<int>(index) / kRows);
    cellToggles_.push_back(toggle);
    connect(toggle, &QCheckBox::toggled, this, [this, index](bool shown) {
      hiddenCells_[index] = !shown;
      cellSeries_[index]->setVisible(shown);
      for (QLineSeries* companion : companions_[cellSeries_[index]]) companion->setVisible(shown);
    });
  }
  while (static_cast<int>(sensorSeries_.size()) < sensors) {
    auto* series = new QLineSeries;
    charts_[2]->addSeries(series);
    series->attachAxis(timeAxes_[2]);
    series->attachAxis(temperatureAxis_);
    sensorSeries_.push_back(series);
  }
  for (size_t i = 0; i < sensorSeries_.size(); ++i)
    sensorSeries_[i]->setName(TrText("温度", "溫度", "T") + QString::number(i + 1));
}

// The first stretch goes into `series` itself (what the legend, the toggles
// and the tests see); each further stretch into a companion line drawn with
// the same pen, kept out of the legend, so that a gap shows as a gap.
void CCurvePage::ShowLine(QLineSeries* series, const CurveLine& line, const std::vector<CurveGap>& gaps) {
  const std::vector<CurveLine> parts = SplitAtGaps(line, gaps);
  series->replace(Points(parts.front()));
  std::vector<QLineSeries*>& companions = companions_[series];
  while (companions.size() + 1 < parts.size()) {
    auto* companion = new QLineSeries;
    series->chart()->addSeries(companion);
    for (QAbstractAxis* axis : series->attachedAxes()) companion->attachAxis(axis);
    for (QLegendMarker* marker : series->chart()->legend()->markers(companion)) marker->setVisible(false);
    companions.push_back(companion);
  }
  for (size_t k = 0; k < companions.size(); ++k) {
    QLineSeries* companion = companions[k];
    companion->setPen(series->pen());
    companion->setVisible(series->isVisible());
    companion->replace(k + 1 < parts.size() ? Points(parts[k + 1]) : QList<QPointF>());
  }
}

void CCurvePage::ApplyLanguage() {
  openButton_->setText(TrText("打开记录", "打開記錄", "Open log"));
  liveButton_->setText(TrText("实时", "即時", "Live"));
  resetButton_->setText(TrText("复位缩放", "復位縮放", "Reset zoom"));
  pngButton_->setText(TrText("导出 PNG", "匯出 PNG", "Export PNG"));
  csvButton_->setText(TrText("导出 CSV", "匯出 CSV", "Export CSV"));
  hintLabel_->setText(
      TrText("滚轮或拖动缩放，双击复原", "滾輪或拖動縮放，雙擊復原", "Wheel or drag to zoom, double-click to reset"));
  charts_[0]->setTitle(TrText("单体电压 (V)", "單體電壓 (V)", "Cell voltages (V)"));
  charts_[1]->setTitle(TrText("电流 (A) 与 SOC (%)", "電流 (A) 與 SOC (%)", "Current (A) and SOC (%)"));
  charts_[2]->setTitle(TrText("温度 (°C)", "溫度 (°C)", "Temperatures (°C)"));
  currentSeries_->setName(TrText("电流", "電流", "Current"));
  socSeries_->setName("SOC");
  for (int i = 0; i < 3; ++i) views_[i]->setAccessibleName(charts_[i]->title());
  readout_->setAccessibleName(TrText("光标处数值", "游標處數值", "Values at the pointer"));
  EnsureSeries(0, 0);  // renames the sensor lines
  ShowSourceLabel();
  SchedulePlaceCrosshair();
}

void CCurvePage::ShowSourceLabel() {
  if (!showingLog_) {
    sourceLabel_->setText(TrText("实时数据", "即時數據", "Live data"));
    return;
  }
  QString text =
      TrText("记录文件: %1 (%2 行)", "記錄檔案: %1 (%2 行)", "Log file: %1 (%2 rows)").arg(logName_).arg(log_.Size());
  if (logSkipped_ > 0) text += TrText(", 跳过 %1 行", ", 跳過 %1 行", ", %1 lines skipped").arg(logSkipped_);
  sourceLabel_->setText(text);
}

void CCurvePage::AddPackStatus(const PackStatus& status) {
  live_.Add(SampleOf(status, nowMs_()));
  if (showingLog_) return;
  // A long span is drawn in slices: a new sample changes the picture only
  // once it begins a new slice, so the charts are redrawn then: every cycle
  // for a few minutes of history, about every 18 s for an hour on a
  // 1000-pixel plot.  A zoom that ends before the sample does not change.
  const int64_t newest = live_.Newest()->timeMs;
  const int64_t sliceMs = (toMs_ - fromMs_) / Buckets();
  const bool changes = following_ ? newest - drawnNewestMs_ >= sliceMs : newest <= toMs_;
  if (!changes) return;
  if (isVisible()) Redraw();
  else dirty_ = true;
}

void CCurvePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (dirty_) Redraw();
}

void CCurvePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SchedulePlaceCrosshair();
}

// Once the charts' own (deferred) layout has run.
void CCurvePage::SchedulePlaceCrosshair() {
  if (placePending_) return;
  placePending_ = true;
  QTimer::singleShot(0, this, [this] {
    placePending_ = false;
    AlignPlotAreas();
    PlaceCrosshair();
  });
}

// One instant sits at one x in all three charts: their plot areas get the
// same left and right edges.  Left alone, each chart fits its own value-axis
// labels (and only the power chart has a right axis), so the time axes would
// be a few pixels apart and the crosshair would not line up.  The charts
// keep their own layout (axes, legend); only their margins grow.
void CCurvePage::AlignPlotAreas() {
  QRectF own[3];
  for (int i = 0; i < 3; ++i) {
    charts_[i]->setMargins(kChartMargins);  // the chart's own layout first
    charts_[i]->layout()->activate();
    own[i] = charts_[i]->plotArea();
  }
  const qreal left = std::max({own[0].left(), own[1].left(), own[2].left()});
  const qreal right = std::min({own[0].right(), own[1].right(), own[2].right()});
  if (right <= left) return;
  // Wider margins move the axes and the legend with the plot area.
  for (int i = 0; i < 3; ++i) {
    QMargins margins = kChartMargins;
    margins.setLeft(margins.left() + qRound(left - own[i].left()));
    margins.setRight(margins.right() + qRound(own[i].right() - right));
    charts_[i]->setMargins(margins);
    charts_[i]->layout()->activate();  // the crosshair is placed from the new plot area
  }
}

int CCurvePage::Buckets() const {
  const int width = static_cast<int>(charts_[0]->plotArea().width());
  return std::clamp(width / 5, 100, 400);
}

void CCurvePage::Redraw() {
  dirty_ = false;
  const PackHistory& history = ShownHistory();
  if (following_) {
    if (history.Empty()) {
      toMs_ = nowMs_();
    } else {
      toMs_ = history.Newest()->timeMs;
    }
    fromMs_ = history.Empty() ? toMs_ - kMinSpanMs : std::min(history[0].timeMs, toMs_ - kMinSpanMs);
  }
  drawnNewestMs_ = history.Empty() ? 0 : history.Newest()->timeMs;
  const CurveSet set = BuildCurves(history, fromMs_, toMs_, Buckets());
  EnsureSeries(static_cast<int>(set.cells.size()), static_cast<int>(set.temperatures.size()));

  const CellExtremes extremes = history.Empty() ? CellExtremes{} : ExtremeCells(*history.Newest());
  std::vector<const CurveLine*> shownCells;
  for (size_t i = 0; i < cellSeries_.size(); ++i) {
    QLineSeries* series = cellSeries_[i];
    const bool has = i < set.cells.size();
    ShowLine(series, has ? set.cells[i] : CurveLine{}, set.gaps);
    const bool highest = static_cast<int>(i) == extremes.highest, lowest = static_cast<int>(i) == extremes.lowest;
    QPen pen = series->pen();
    pen.setWidthF(highest || lowest ? 2.5 : 1.0);
    series->setPen(pen);
    series->setName(QString("Cell%1").arg(i + 1));
    cellToggles_[i]->setText(QString("%1%2").arg(i + 1).arg(highest ? "▲" : lowest ? "▼" : ""));
    if (has && !hiddenCells_[i]) shownCells.push_back(&set.cells[i]);
  }
  std::vector<const CurveLine*> shownSensors;
  for (size_t i = 0; i < sensorSeries_.size(); ++i) {
    const bool has = i < set.temperatures.size();
    ShowLine(sensorSeries_[i], has ? set.temperatures[i] : CurveLine{}, set.gaps);
    if (has) shownSensors.push_back(&set.temperatures[i]);
  }
  ShowLine(currentSeries_, set.current, set.gaps);
  ShowLine(socSeries_, set.soc, set.gaps);
  FitAxis(cellAxis_, shownCells, 0.02);
  FitAxis(currentAxis_, {&set.current}, 1.0);
  FitAxis(temperatureAxis_, shownSensors, 2.0);
  ApplyRange();
  if (crosshairMs_ >= 0) ShowCrosshairAt(crosshairMs_);
}

void CCurvePage::ApplyRange() {
  const bool longSpan = toMs_ - fromMs_ > 2 * 24 * 3600 * 1000LL;
  for (QDateTimeAxis* axis : timeAxes_) {
    axis->setFormat(longSpan ? "MM-dd HH:mm" : "HH:mm:ss");
    axis->setRange(QDateTime::fromMSecsSinceEpoch(fromMs_), QDateTime::fromMSecsSinceEpoch(toMs_));
  }
  PlaceCrosshair();
  SchedulePlaceCrosshair();
}

void CCurvePage::SetTimeRange(int64_t fromMs, int64_t toMs) {
  if (toMs - fromMs < kMinSpanMs) {
    const int64_t middle = fromMs + (toMs - fromMs) / 2;
    fromMs = middle - kMinSpanMs / 2;
    toMs = fromMs + kMinSpanMs;
  }
  following_ = false;
  fromMs_ = fromMs;
  toMs_ = toMs;
  Redraw();
}

void CCurvePage::ResetZoom() {
  following_ = true;
  Redraw();
}

void CCurvePage::ZoomAround(int64_t atMs, double factor) {
  const double from = static_cast<double>(atMs - fromMs_) * factor;
  const double to = static_cast<double>(toMs_ - atMs) * factor;
  SetTimeRange(atMs - static_cast<int64_t>(from), atMs + static_cast<int64_t>(to));
}

void CCurvePage::ShowCrosshairAt(int64_t timeMs) {
  crosshairMs_ = timeMs;
  PlaceCrosshair();
  const PackHistory& history = ShownHistory();
  if (history.Empty()) {
    readout_->clear();
    return;
  }
  size_t index = std::min(history.IndexAt(timeMs), history.Size() - 1);
  if (index > 0 && timeMs - history[index - 1].timeMs < history[index].timeMs - timeMs) --index;
  const PackSample& s = history[index];
  const CellExtremes e = ExtremeCells(s);
  QString text = QDateTime::fromMSecsSinceEpoch(s.timeMs).toString("yyyy-MM-dd HH:mm:ss");
  const auto cell = [&](int i, const char* mark) {
    return QString("   Cell%1%2 %3 V").arg(i + 1).arg(mark).arg(QString::fromStdString(FixedText(s.cellMv[i], 3)));
  };
  if (e.highest >= 0) text += cell(e.highest, "▲") + cell(e.lowest, "▼");
  text += QString("   %1 A   SOC %2 %").arg(QString::fromStdString(FixedText(s.current, 2))).arg(s.rsoc);
  for (int t = 0; t < s.ntcCount; ++t)
    text += QString("   %1%2 %3 °C")
                .arg(TrText("温度", "溫度", "T"))
                .arg(t + 1)
                .arg(QString::fromStdString(FixedText(CelsiusTenths(s.ntcTemp[t]), 1)));
  readout_->setText(text);
}

QString CCurvePage::CrosshairText() const { return readout_->text(); }

void CCurvePage::PlaceCrosshair() {
  for (int i = 0; i < 3; ++i) {
    const QRectF plot = charts_[i]->plotArea();
    if (crosshairMs_ < fromMs_ || crosshairMs_ > toMs_ || toMs_ <= fromMs_ || plot.width() <= 0) {
      crosshairs_[i]->hide();
      continue;
    }
    const double x =
        plot.left() + plot.width() * static_cast<double>(crosshairMs_ - fromMs_) / static_cast<double>(toMs_ - fromMs_);
    crosshairs_[i]->setLine(x, plot.top(), x, plot.bottom());
    crosshairs_[i]->show();
  }
}

bool CCurvePage::OpenLog(const QString& path) {
  std::vector<PackSample> samples;
  const LogReadReport report = ReadDataLog(path.toStdString(), [&](const LogRow& row) {
    samples.push_back(SampleOf(row.status, EpochSecondsOf(row.time) * 1000));
  });
  if (!report.ok()) {
    Complain(TrText("无法打开记录: %1", "無法打開記錄: %1", "Cannot open the log: %1")
                 .arg(QString::fromStdString(report.RefusalText(UiLanguage.load()))));
    return false;
  }
  log_ = PackHistory::Of(std::move(samples));
  showingLog_ = true;
  logName_ = QFileInfo(path).fileName();
  if (report.files.size() > 1) logName_ += QString(" +%1").arg(report.files.size() - 1);
  logSkipped_ = report.skippedLines + (report.truncatedEnd ? 1 : 0);
  ShowSourceLabel();
  ResetZoom();
  return true;
}

void CCurvePage::ShowLive() {
  showingLog_ = false;
  log_ = PackHistory(1);
  ShowSourceLabel();
  ResetZoom();
}

void CCurvePage::OnOpenLog() {
  const std::optional<QString> path = UiPrompts().OpenFileName(
      this, {TrText("打开记录", "打開記錄", "Open log"), QString(), "xls", "Data files(*.xls);;All files(*.*)"});
  if (path) OpenLog(*path);
}

void CCurvePage::OnLive() { ShowLive(); }

void CCurvePage::Complain(const QString& text) { UiPrompts().Message(this, "Error", text, CUiPrompts::Icon::Error); }

bool CCurvePage::ExportPng(const QString& path) {
  for (QGraphicsLineItem* line : crosshairs_) line->hide();
  const bool saved = chartBox_->grab().save(path, "PNG");
  PlaceCrosshair();
  if (saved) emit FileWritten(path);
  else Complain(TrText("无法写入 %1", "無法寫入 %1", "Cannot write %1").arg(path));
  return saved;
}

bool CCurvePage::ExportCsv(const QString& path) {
  QFile file(path);
  // The byte-order mark tells spreadsheet programs that the text is UTF-8.
  const QByteArray bytes = "\xEF\xBB\xBF" + QByteArray::fromStdString(CurvesCsv(ShownHistory(), fromMs_, toMs_));
  const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
  if (saved) emit FileWritten(path);
  else Complain(TrText("无法写入 %1: %2", "無法寫入 %1: %2", "Cannot write %1: %2").arg(path, file.errorString()));
  return saved;
}

void CCurvePage::OnExportPng() {
  const std::optional<QString> path = UiPrompts().SaveFileName(
      this, {TrText("导出 PNG", "匯出 PNG", "Export PNG"), "curves.png", "png", "PNG (*.png)"});
  if (path) ExportPng(*path);
}

void CCurvePage::OnExportCsv() {
  const std::optional<QString> path = UiPrompts().SaveFileName(
      this, {TrText("导出 CSV", "匯出 CSV", "Export CSV"), "curves.csv", "csv", "CSV (*.csv)"});
  if (path) ExportCsv(*path);
}
