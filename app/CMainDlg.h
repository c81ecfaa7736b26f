#pragma once
// The main window: three tab pages (pack information, parameters,
// calibration), the serial settings, Start/Stop of the live poll, the data
// log switch, the language and AFE choices and four status fields (link
// state, port summary, parameter file, clock).
#include <QDialog>
#include <QEvent>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "base/serial_settings.h"
#include "link/port_name.h"
#include "pack/data_log.h"

class CCalibPage;
class CColorTabCtrl;
class CCurvePage;
class CPackInfoPage;
class CParamPage;
class PollEngine;
class PortWatch;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;
class QTranslator;

// Options of one run.
struct MainOptions {
  QString settingsPath;                            // Comfig.ini to use; empty = the default place
  std::optional<QString> port;                     // use this device instead of the stored one, without saving it
  bool start = false;                              // press Start as soon as the window is up
  bool traceStartup = false;                       // print "first-paint" on standard output at the first paint
  std::optional<QString> saveData = std::nullopt;  // tick Save Data with this file, without asking for one
};

class CMainDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CMainDlg(const MainOptions& options, QWidget* parent = nullptr);
  ~CMainDlg() override;

  const SerialSettings& Settings() const { return settings_; }
  const QString& SettingsPath() const { return settingsPath_; }
  bool Polling() const;
  int LinkState() const;
  CPackInfoPage* PackPage() const { return packPage_; }
  CParamPage* ParamPage() const { return paramPage_; }
  CCurvePage* CurvePage() const { return curvePage_; }
  CColorTabCtrl* Tabs() const { return tabs_; }
  const DataLog& Log() const { return log_; }
  // The period of the poll timer (1000 ms; tests shorten it).
  void SetPollIntervalMs(int ms);

 public slots:
  void OnStart();
  void OnStop();
  void OnCommPort();
  void OnUpgrade();
  void OnSaveDataClicked(bool checked);
  // Starts the live data log in `path`; says so and unticks the box when
  // the file cannot be made.
  void StartDataLog(const QString& path);
  void ShowFileWritten(const QString& path);
  // Relabel every page / rebuild the AFE lists, as on a click of the choice.
  void SetLanguage(int language);
  void SetAfe(int afe);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildWindow();
  // The remembered geometry, else a size that fits the primary screen.
  void PlaceOnScreen(const QByteArray& saved);
  void FitScreen();
  // The user's choices: applied and remembered for the next start.
  void ChooseLanguage(int language);
  void ChooseAfe(int afe);
  void InstallQtTranslation(int language);
  QWidget* BuildButtonRow();
  QWidget* BuildStatusBar();
  void AddPages();
  void LabelButtons();
  void OnClockTick();
  void OnPollTick();
  void OnPollState();
  void OnPollDone();
  void SetPollingControls(bool polling);
  void UpdateCommPortButton();

  QString settingsPath_;
  SerialSettings settings_;
  bool traceStartup_ = false;
  bool painted_ = false;

  CColorTabCtrl* tabs_ = nullptr;
  CPackInfoPage* packPage_ = nullptr;
  CParamPage* paramPage_ = nullptr;
  CCalibPage* calibPage_ = nullptr;
  CCurvePage* curvePage_ = nullptr;
  QPushButton* commPortButton_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QPushButton* upgradeButton_ = nullptr;
  QCheckBox* saveDataCheck_ = nullptr;
  QRadioButton* languageRadios_[3] = {};
  QRadioButton* afeRadios_[6] = {};
  QLabel* linkField_ = nullptr;   // status field 1
  QLabel* portField_ = nullptr;   // status field 2
  QLabel* paramField_ = nullptr;  // status field 3
  QLabel* clockField_ = nullptr;  // status field 4

  QTimer* clockTimer_ = nullptr;  // timer 1
  QTimer* pollTimer_ = nullptr;   // timer 2
  bool scanStopped_ = false;
  // WM_POLL_DONE events posted and not yet handled: no new cycle may start
  // (and overwrite the status) before the last one has been shown.
  std::atomic<int> pendingDone_{0};
  // When the pack was last read; the pages' values turn stale once a cycle
  // fails after it.
  std::optional<std::chrono::steady_clock::time_point> lastGoodReading_;
  void MarkValuesStale();
  DataLog log_;
  std::unique_ptr<PollEngine> engine_;
  std::unique_ptr<QTranslator> qtTranslator_;
  bool shown_ = false;
  bool placedMaximised_ = false;  // where the window was placed at the start
  QRect placedRect_;
  std::optional<std::chrono::steady_clock::time_point> noticeUntil_;  // field 3 names a saved file until then
  std::unique_ptr<PortWatch> portWatch_;
};
