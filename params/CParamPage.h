#pragma once
// The parameter page (second tab): every field of the BMS's parameter set in
// page units, grouped as the field table groups them, with Read, Write,
// Export and Import.  The controls are built from ParamViewItems(); the
// conversions and checks are the core's (ShowOnPage, CollectFromPage), so
// the page adds none of its own.
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "base/afe_type.h"
#include "base/serial_settings.h"
#include "link/byte_link.h"
#include "params/param_page.h"
#include "params/param_set.h"
#include "params/param_workers.h"

class CParamWriteDlg;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QTimer;

class CParamPage : public QWidget {
  Q_OBJECT
 public:
  // Posted by the read worker when it has ended.
  // How long Read waits for another feature to free the port.
  static constexpr int kPortWaitMs = 3000;

  using SettingsSource = std::function<SerialSettings()>;

  explicit CParamPage(QWidget* parent = nullptr);
  ~CParamPage() override;

  // Where the workers find the serial settings of the moment and their
  // port; the port defaults to a SerialPort.
  void SetLineSource(SettingsSource settings, LineFactory makePort = {});

  // Re-labels the page in the current UiLanguage.
  void ApplyLanguage();
  // Rebuilds the six AFE-dependent lists for the current AfeType and the
  // sense resistance on the page, keeping their selected positions.
  void RebuildHardwareLists();
  // Shows a set on the page (after a read or an import).
  void ShowParamSet(const ParamSet& set);
  // Fills `set` from the page; false, after telling the user why, when a
  // field does not fit its register or the device name is empty.
  bool CollectParamSet(ParamSet& set);

  // The status-bar text naming an imported parameter file; empty while no
  // file has been imported.
  // "参数名称：" and the imported file's name in the current language; empty
  // before an import.
  QString ParamFileLabel() const;
  const ParamSet& Params() const { return params_; }
  // The write dialog while it is open.
  CParamWriteDlg* WriteDialog() const;

 signals:
  // A file the user asked for has been written (for the status bar).
  void FileWritten(const QString& path);

 public slots:
  void OnRead();
  void OnWrite();
  void OnExport();
  void OnImport();

 protected:
 private:
  void BuildPage();
  QGroupBox* BuildGroup(int group);
  QWidget* BuildControl(size_t index, QWidget* parent);
  QWidget* BuildActions();
  QString RowCaption(const ViewItem& item, uint8_t lang) const;
  void SetCaptions();
  ParamPageValues PageValues() const;
  void FillHardwareLists(int32_t senseResistor);
  std::vector<int> HardwarePositions() const;
  void SelectHardwarePositions(const std::vector<int>& positions);
  void OnSenseResistorEdited();
  void OnPortTick();
  void OnReadDone(ParamJobResult result, const ParamSet& set, const ParamFailure& failure);
  // After a successful write: the ticked serial-number suffixes move on.
  void AdvanceSuffixes();
  void SetButtonsEnabled(bool enabled);
  SerialSettings CurrentSettings() const;
  ParamJob MakeJob() const;
  friend class CParamWriteDlg;

  ParamSet params_;
  SettingsSource settings_;
  LineFactory makePort_;
  // One control per item of ParamViewItems(): QLineEdit, QComboBox or QCheckBox.
  std::vector<QWidget*> controls_;
  QLineEdit* dateEdits_[3] = {};
  QLineEdit* senseEdit_ = nullptr;
  QComboBox* hardwareCombos_[6] = {};
  // A cell count or release delay that its list cannot show, kept for the
  // next collect.
  int32_t unlistedPackNum_ = 0;
  uint16_t unlistedScRelease_ = 0;

  struct Caption {
    QLabel* label;
    const ViewItem* item;  // shows its column label, or its row label when it has none
  };
  std::vector<Caption> captions_;
  std::vector<std::pair<QGroupBox*, Wording>> groups_;
  bool languageApplied_ = false;

  QPushButton* readButton_ = nullptr;
  QPushButton* writeButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* importButton_ = nullptr;
  QProgressBar* readProgress_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QCheckBox* factoryCheck_ = nullptr;
  QCheckBox* deviceNameCheck_ = nullptr;  // "BMS_SN"
  QCheckBox* barCodeCheck_ = nullptr;     // "Barcode"

  QTimer* portTimer_ = nullptr;  // timer 1: waiting for the port
  QElapsedTimer readPressed_;
  bool reading_ = false;
  QPointer<CParamWriteDlg> writeDialog_;
  QString importedFile_;  // the last imported parameter file, without its folder
};
