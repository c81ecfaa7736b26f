#pragma once
// The curve page (fourth tab): the pack's history as three charts on one
// time axis: every cell voltage, the current with the state of charge, and
// every temperature.  It shows either the live history, fed one poll at a
// time, or a saved data log.  Wheel or drag zooms the time axis, a double
// click shows everything again, a crosshair reads the values at the pointer,
// what is shown exports as PNG or as CSV, and a check box per cell hides or
// shows its line.
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "pack/curve_data.h"
#include "pack/history.h"

class QChart;
class QChartView;
class QDateTimeAxis;
class QGraphicsLineItem;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;

class CCurvePage : public QWidget {
  Q_OBJECT
 public:
  explicit CCurvePage(QWidget* parent = nullptr);
  ~CCurvePage() override;

  // One finished poll that read the pack, stamped with the clock's time.
  void AddPackStatus(const PackStatus& status);
  // Re-labels the page in the current UiLanguage.
  void ApplyLanguage();

  // Shows a saved log (and the later parts of its recording).  Says why in
  // a message box and returns false when it cannot be read.
  bool OpenLog(const QString& path);
  // Back to the live history.
  void ShowLive();
  bool ShowingLog() const { return showingLog_; }

  // The visible time span; SetTimeRange stops following the newest data
  // until ResetZoom.
  void SetTimeRange(int64_t fromMs, int64_t toMs);
  void ResetZoom();
  int64_t RangeFrom() const { return fromMs_; }
  int64_t RangeTo() const { return toMs_; }
  // Zooms the time axis by `factor` (< 1 closer) keeping `atMs` in place.
  void ZoomAround(int64_t atMs, double factor);
  // Puts the crosshair at a time and shows the nearest sample's values.
  void ShowCrosshairAt(int64_t timeMs);
  QString CrosshairText() const;

  bool ExportPng(const QString& path);
  bool ExportCsv(const QString& path);

  // Rebuilds the charts from the shown history now.
  void Redraw();

  PackHistory& LiveHistory() { return live_; }
  const PackHistory& ShownHistory() const { return showingLog_ ? log_ : live_; }
  // Where the time of a live poll comes from (milliseconds since 1970).
  void SetClock(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }

  QChart* CellChart() const { return charts_[0]; }
  QChart* PowerChart() const { return charts_[1]; }
  QChart* TemperatureChart() const { return charts_[2]; }
  const std::vector<QLineSeries*>& CellSeries() const { return cellSeries_; }
  const std::vector<QLineSeries*>& TemperatureSeries() const { return sensorSeries_; }
  QLineSeries* CurrentSeries() const { return currentSeries_; }
  QLineSeries* SocSeries() const { return socSeries_; }

 signals:
  // A file the user asked for has been written (for the status bar).
  void FileWritten(const QString& path);

 public slots:
  void OnOpenLog();
  void OnLive();
  void OnExportPng();
  void OnExportCsv();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildCharts(class QVBoxLayout* column);
  void EnsureSeries(int cells, int sensors);
  void ShowLine(QLineSeries* series, const CurveLine& line, const std::vector<CurveGap>& gaps);
  void ApplyRange();
  void SchedulePlaceCrosshair();
  void PlaceCrosshair();
  void AlignPlotAreas();
  void ShowSourceLabel();
  int Buckets() const;
  void Complain(const QString& text);

  PackHistory live_;
  PackHistory log_{1};
  bool showingLog_ = false;
  QString logName_;
  size_t logSkipped_ = 0;
  std::function<int64_t()> nowMs_;

  bool following_ = true;  // the range follows the whole history
  int64_t fromMs_ = 0, toMs_ = 0;
  bool dirty_ = false;         // new data while hidden
  int64_t drawnNewestMs_ = 0;  // the newest sample the charts show
  int64_t crosshairMs_ = -1;
  bool placePending_ = false;

  QPushButton* openButton_ = nullptr;
  QPushButton* liveButton_ = nullptr;
  QPushButton* pngButton_ = nullptr;
  QPushButton* csvButton_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QLabel* sourceLabel_ = nullptr;
  QLabel* hintLabel_ = nullptr;
  QLabel* readout_ = nullptr;
  QWidget* chartBox_ = nullptr;
  QChart* charts_[3] = {};
  QChartView* views_[3] = {};
  QDateTimeAxis* timeAxes_[3] = {};
  QValueAxis* cellAxis_ = nullptr;
  QValueAxis* currentAxis_ = nullptr;
  QValueAxis* socAxis_ = nullptr;
  QValueAxis* temperatureAxis_ = nullptr;
  QGraphicsLineItem* crosshairs_[3] = {};
  std::vector<QLineSeries*> cellSeries_;
  std::map<QLineSeries*, std::vector<QLineSeries*>> companions_;  // further stretches of a broken line
  std::vector<QLineSeries*> sensorSeries_;
  std::vector<bool> hiddenCells_;
  QWidget* cellLegend_ = nullptr;
  class QGridLayout* cellLegendGrid_ = nullptr;
  std::vector<class QCheckBox*> cellToggles_;
  QLineSeries* currentSeries_ = nullptr;
  QLineSeries* socSeries_ = nullptr;
};
