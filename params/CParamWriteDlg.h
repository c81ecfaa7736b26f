#pragma once
// The parameter-write dialog: runs the write worker once the port is free,
// shows its progress, and then either "OK" or "Error" (both at the same
// place).  It cannot be closed while the worker runs, so the worker never
// outlives the set, the port and the dialog it uses.
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <optional>

#include "params/param_set.h"
#include "params/param_workers.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// A worker's progress shown on `bar`: the steps arrive on the worker thread
// and are set on the bar's own; steps beyond the range show a full bar.
ParamProgress ProgressOnBar(QProgressBar* bar);
// The chip-mismatch heading and, on the next line, the family the BMS reported
// and the choice that fits it.
QString ChipMismatchText(int reportedAfe);

class CParamWriteDlg : public QDialog {
  Q_OBJECT
 public:
  // How long the dialog waits for another feature to free the port.
  static constexpr int kPortWaitMs = 5000;

  // The dialog shows the job's progress on its own bar.
  CParamWriteDlg(const ParamSet& params, ParamJob job, QWidget* parent = nullptr);
  ~CParamWriteDlg() override;

  bool WorkerRunning() const { return running_; }
  // The outcome once the worker has ended.
  std::optional<ParamJobResult> Result() const { return result_; }
  QPushButton* OkButton() const { return okButton_; }
  QPushButton* ErrorButton() const { return errorButton_; }
  QProgressBar* Progress() const { return progress_; }

 public slots:
  void reject() override;

 signals:
  // The whole set was written (the page then advances its serial suffixes).
  void Written();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnPortTick();
  void OnWriteDone(ParamJobResult result, const ParamWriteReport& report, const ParamFailure& failure);

  ParamSet params_;
  ParamJob job_;
  QProgressBar* progress_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* errorButton_ = nullptr;
  QLabel* detail_ = nullptr;  // how far a failed write got
  QTimer* portTimer_ = nullptr;
  QElapsedTimer started_;
  bool running_ = false;
  std::optional<ParamJobResult> result_;
};
