#pragma once
// The serial settings dialog: port, baud rate, parity and the RTC option.
// OK stores the choice in the settings it was given (the main window then
// saves them); Cancel leaves them as they were, except that a first run
// without a port takes the first port found.
//
// Windows lists the COM ports that open ("COM3"; after Refresh "COM 3").
// Elsewhere the list holds the serial devices that open, and the port box
// also takes a typed device path (a USB adapter not yet plugged in, or the
// pseudo-terminal of a virtual BMS).
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "base/serial_settings.h"
#include "platform/serial_port.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class CPortSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // Lists the ports that open right now, as device names.
  using PortLister = std::function<std::vector<std::string>()>;
  // Lists those, and the devices that exist but cannot be opened.
  using PortSurveyor = std::function<PortSurvey()>;

  // Without a lister or surveyor the dialog probes the system's ports.
  explicit CPortSettingsDlg(SerialSettings& settings, QWidget* parent = nullptr, PortLister lister = {},
                            PortSurveyor surveyor = {});

  // The list entry for a device name ("COM3", or with `spaced` "COM 3", on
  // Windows; the device path elsewhere).
  static QString EntryFor(const std::string& device, bool spaced);

 public slots:
  void OnRefresh();
  void OnOK();

 private:
  void BuildControls();
  void FillPortList(bool spaced);
  // The list entry that names the stored port (empty when there is none).
  QString StoredEntry(bool spaced) const;
  bool SelectEntry(QComboBox* box, const QString& text, bool exact);
  void ShowStoredPortIfTyped();
  // The device the port box names now; empty for none.
  std::string ChosenDevice() const;
  // The line under the lists that names the devices that cannot be opened.
  void ShowUnopenable(const std::vector<UnopenablePort>& ports);

  SerialSettings& settings_;
  PortSurveyor surveyor_;
  QComboBox* portBox_ = nullptr;
  QComboBox* baudBox_ = nullptr;
  QComboBox* parityBox_ = nullptr;
  QComboBox* dataBitsBox_ = nullptr;
  QComboBox* stopBitsBox_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QCheckBox* rtcCheck_ = nullptr;
  QLabel* unopenableNote_ = nullptr;
  std::vector<std::string> found_;
};
