// The serial settings dialog on its own: port list, selection rules, typed
// device paths and what OK stores.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "app/CPortSettingsDlg.h"
#include "base/lang.h"

// These cases name ports by device path, which Windows does not use: there
// the list holds COM names, and the window's run on a Wine COM port
// (scripts/ci-windows-gui.sh) covers the stored port.
#define SKIP_WHERE_PORTS_ARE_COM_NAMES()                                             \
  do {                                                                               \
    if (!PortsAreDevicePaths()) QSKIP("ports are COM names here, not device paths"); \
  } while (false)

namespace {
CPortSettingsDlg::PortLister Ports(std::vector<std::string> devices) {
  return [devices] { return devices; };
}

QComboBox* Box(QDialog& dialog, const char* name) {
  auto* box = dialog.findChild<QComboBox*>(name);
  if (!box) qFatal("no %s", name);
  return box;
}
}  // namespace

class PortSettingsTest : public QObject {
  Q_OBJECT
 private slots:
  void noPortListsInvalidAndStoresNone();
  void firstRunTakesFirstPortEvenWhenCancelled();
  void typedPathIsStoredWithLineSettings();
  void storedTypedPathIsShownAgain();
  void refreshKeepsChoiceOrFallsBack();
  void unopenableDevicesAreNamedWithTheFix();
};

void PortSettingsTest::noPortListsInvalidAndStoresNone() {
  SerialSettings settings;
  CPortSettingsDlg dialog(settings, nullptr, Ports({}));
  QCOMPARE(Box(dialog, "portBox")->currentText(), QString("Invalid"));
  QCOMPARE(Box(dialog, "baudBox")->currentText(), QString("9600"));
  QCOMPARE(Box(dialog, "parityBox")->currentIndex(), 0);
  QVERIFY(!Box(dialog, "dataBitsBox")->isEnabled());
  QVERIFY(!Box(dialog, "stopBitsBox")->isEnabled());
#ifndef _WIN32
  QVERIFY(Box(dialog, "portBox")->isEnabled());  // a path can still be typed
#endif
  settings.portIndex = 4;  // what OK must overwrite
  dialog.OnOK();
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(settings.portIndex, -1);
  QVERIFY(settings.portPath.empty());
}

void PortSettingsTest::firstRunTakesFirstPortEvenWhenCancelled() {
  SKIP_WHERE_PORTS_ARE_COM_NAMES();
  SerialSettings settings;
  settings.baudRate = 115200;
  CPortSettingsDlg dialog(settings, nullptr, Ports({"/dev/ttyUSB3", "/dev/ttyUSB12"}));
  QCOMPARE(Box(dialog, "portBox")->count(), 2);
  QCOMPARE(Box(dialog, "portBox")->currentText(), QString("/dev/ttyUSB3"));
  QCOMPARE(Box(dialog, "baudBox")->currentText(), QString("115200"));
  dialog.reject();
  QCOMPARE(settings.portPath, std::string("/dev/ttyUSB3"));
  QCOMPARE(settings.portIndex, 3);
}

void PortSettingsTest::typedPathIsStoredWithLineSettings() {
  SKIP_WHERE_PORTS_ARE_COM_NAMES();
  SerialSettings settings;
  settings.baudRate = 4711;  // not in the list: the first entry is taken
  CPortSettingsDlg dialog(settings, nullptr, Ports({"/dev/ttyS0"}));
  QCOMPARE(Box(dialog, "baudBox")->currentText(), QString("1200"));
  Box(dialog, "portBox")->setEditText("/tmp/no-such-tty7");
  Box(dialog, "baudBox")->setCurrentText("19200");
  Box(dialog, "parityBox")->setCurrentIndex(2);
  dialog.findChild<QCheckBox*>("rtcCheck")->setChecked(true);
  dialog.OnOK();  // the trial open fails quietly
  QCOMPARE(settings.portPath, std::string("/tmp/no-such-tty7"));
  QCOMPARE(settings.portIndex, 7);
  QCOMPARE(settings.baudRate, 19200);
  QCOMPARE(settings.parityIndex, 2);
  QCOMPARE(settings.dataBits, 8);
  QCOMPARE(settings.stopBits, 0);
  QCOMPARE(settings.rtc, 1);
}

void PortSettingsTest::storedTypedPathIsShownAgain() {
  SKIP_WHERE_PORTS_ARE_COM_NAMES();
  SerialSettings settings;
  settings.portIndex = 5;
  settings.portPath = "/dev/pts/5";
  settings.rtc = 1;
  CPortSettingsDlg dialog(settings, nullptr, Ports({"/dev/ttyS0"}));
  QCOMPARE(Box(dialog, "portBox")->currentText(), QString("/dev/pts/5"));
  QVERIFY(dialog.findChild<QCheckBox*>("rtcCheck")->isChecked());
  dialog.OnOK();
  QCOMPARE(settings.portPath, std::string("/dev/pts/5"));
}

void PortSettingsTest::refreshKeepsChoiceOrFallsBack() {
  SKIP_WHERE_PORTS_ARE_COM_NAMES();
  SerialSettings settings;
  settings.portIndex = 1;
  settings.portPath = "/dev/ttyUSB1";
  std::vector<std::string> present = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
  CPortSettingsDlg dialog(settings, nullptr, [&present] { return present; });
  QCOMPARE(Box(dialog, "portBox")->currentText(), QString("/dev/ttyUSB1"));
  dialog.OnRefresh();
  QCOMPARE(Box(dialog, "portBox")->currentText(), QString("/dev/ttyUSB1"));
  QVERIFY(dialog.findChild<QPushButton*>("refreshButton")->isEnabled());
  present.clear();  // the adapter was unplugged
  dialog.OnRefresh();
  QCOMPARE(Box(dialog, "portBox")->itemText(0), QString("Invalid"));
  QVERIFY(!Box(dialog, "dataBitsBox")->isEnabled());
}

QTEST_MAIN(PortSettingsTest)
#include "test_port_settings.moc"

void PortSettingsTest::unopenableDevicesAreNamedWithTheFix() {
  SKIP_WHERE_PORTS_ARE_COM_NAMES();
  UiLanguage = kLangEnglish;
  SerialSettings settings;
  const PortSurvey survey{{"/dev/ttyUSB1"},
                          {{"/dev/ttyUSB0", {LineFault::kPermissionDenied, "Permission denied"}},
                           {"/dev/ttyACM0", {LineFault::kBusy, "Device or resource busy"}}}};
  CPortSettingsDlg dialog(settings, nullptr, {}, [&] { return survey; });
  auto* note = dialog.findChild<QLabel*>("unopenableNote");
  QVERIFY(note);
  QVERIFY(!note->isHidden());
  QCOMPARE(Box(dialog, "portBox")->count(), 1);  // only the usable one is listed
  const QString text = note->text();
  QVERIFY2(text.contains("Cannot open /dev/ttyUSB0: permission denied (Permission denied)"), qPrintable(text));
  QVERIFY2(text.contains("dialout"), qPrintable(text));
  QVERIFY2(text.contains("unplug the adapter and plug it in again"), qPrintable(text));
  QVERIFY2(text.contains("Cannot open /dev/ttyACM0: the port is held by another program"), qPrintable(text));

  // Nothing to say: no line.
  CPortSettingsDlg clean(settings, nullptr, Ports({"/dev/ttyUSB1"}));
  QVERIFY(clean.findChild<QLabel*>("unopenableNote")->isHidden());
  UiLanguage = kLangSimplified;
}
