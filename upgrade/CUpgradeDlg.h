#pragma once
// The firmware upgrade dialog: a firmware file, a chip type and a bootloader
// baud rate; the download runs on the current worker once the serial port is
// free, with progress and elapsed seconds; a second button converts an STM8
// HEX file into the raw image of the STM8-PLX bootloader.
#include <QDialog>
#include <QEvent>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/serial_settings.h"
#include "upgrade/download.h"
#include "upgrade/download_worker.h"

class Clock;
class CTextProgressCtrl;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class CUpgradeDlg : public QDialog {
  Q_OBJECT
 public:
  // How long a download waits for the port before giving up.
  static constexpr uint64_t kPortWaitMs = 5000;

  // `settings` are the application's port and line settings, `settingsPath`
  // the settings file that holds the AA55 wake-up values.  `makeLine` makes
  // the worker's closed serial line; `clock` times the wait for the port.
  CUpgradeDlg(const SerialSettings& settings, const QString& settingsPath, LineFactory makeLine,
              QWidget* parent = nullptr, Clock* clock = nullptr);
  ~CUpgradeDlg() override;

  // True from the start of the worker until its result has been shown.
  bool Downloading() const { return downloading_; }
  // The image of the last successful load (shared with a running worker).
  std::shared_ptr<const FirmwareImage> Image() const { return image_; }

 public slots:
  void OnBrowse();
  void OnDownload();
  void OnConvert();
  // Timer 1 (20 ms): claim the port and start the worker, or give up after 5 s.
  void OnPortWaitTick();
  // Timer 2 (1 s): the elapsed-seconds label.
  void OnElapsedTick();

 signals:
  // A file the user asked for has been written (for the main window's status bar).
  void FileWritten(const QString& path);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildControls();
  void SetTexts();
  void StartWorker();
  void OnUpgradeDone(UpgradeResult result, const LinkProblem& problem);
  void SetInputsEnabled(bool enabled);
  void RecordProgress(const UpgradeProgress& progress);

  SerialSettings settings_;
  QString settingsPath_;
  LineFactory makeLine_;
  Clock& clock_;

  QComboBox* baudBox_ = nullptr;           // 1210
  QComboBox* chipBox_ = nullptr;           // 1211
  QLabel* baudLabel_ = nullptr;            // 1212
  QLabel* chipLabel_ = nullptr;            // 1213
  QLabel* pathLabel_ = nullptr;            // 1214
  QLabel* timeLabel_ = nullptr;            // 1215
  QLineEdit* pathEdit_ = nullptr;          // 1159
  QPushButton* browseButton_ = nullptr;    // 1158
  QPushButton* downloadButton_ = nullptr;  // 1154
  QPushButton* convertButton_ = nullptr;   // 1377
  CTextProgressCtrl* progress_ = nullptr;  // 1155
  QLabel* elapsedLabel_ = nullptr;         // 1157
  QTimer* portWaitTimer_ = nullptr;        // timer 1
  QTimer* elapsedTimer_ = nullptr;         // timer 2

  std::shared_ptr<FirmwareImage> image_;
  UpgradeJob pendingJob_;    // filled at the press, handed to the worker
  UpgradeProgress reached_;  // where the worker is (or stopped), as its reports arrive
  uint64_t pressedAtMs_ = 0;
  int elapsedSeconds_ = 0;
  bool downloading_ = false;
};
