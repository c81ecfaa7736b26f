// The application shell's small parts: command-line options, the style
// file and the Escape/Enter guard.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "app/CBmsApp.h"
#include "platform/serial_port.h"
#include "ui/CBmsTheme.h"
#include "ui/CKeyGuard.h"

class AppTest : public QObject {
  Q_OBJECT
 private slots:
  void optionsParse_data();
  void optionsParse();
  void portOptionReplacesTheStoredPort();
  void styleTextIsParsedDefensively();
  void styleFileLoadsOrKeepsBuiltInLook();
  void escapeAndEnterDoNotCloseDialogs();
};

void AppTest::optionsParse_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("config");
  QTest::addColumn<bool>("start");
  QTest::addColumn<QString>("saveData");
  QTest::newRow("none") << QStringList{} << true << ""
                        << "" << false << QString();
  const QString port = PortsAreDevicePaths() ? "/dev/pts/4" : "COM4";  // Windows takes COM names only
  QTest::newRow("port and start") << QStringList{"--port", port, "--start"} << true << port << "" << true << QString();
  QTest::newRow("equals forms") << QStringList{"--port=COM3", "--config=/tmp/a.ini"} << true << "COM3"
                                << "/tmp/a.ini" << false << QString();
  QTest::newRow("port without value") << QStringList{"--port"} << false << ""
                                      << "" << false << QString();
  QTest::newRow("empty config") << QStringList{"--config="} << false << ""
                                << "" << false << QString();
  QTest::newRow("unknown") << QStringList{"--colour"} << false << ""
                           << "" << false << QString();
  QTest::newRow("save data") << QStringList{"--start", "--save-data", "日志.xls"} << true << ""
                             << "" << true << QString::fromUtf8("日志.xls");
  QTest::newRow("save data without file") << QStringList{"--save-data="} << false << ""
                                          << "" << false << QString();
}

void AppTest::optionsParse() {
  QFETCH(QStringList, args);
  QFETCH(bool, ok);
  QFETCH(QString, port);
  QFETCH(QString, config);
  QFETCH(bool, start);
  QString error;
  const auto options = CBmsApp::ParseOptions(QStringList{"bms-tools"} + args, &error);
  QCOMPARE(options.has_value(), ok);
  if (!ok) {
    QVERIFY(!error.isEmpty());
    return;
  }
  QCOMPARE(options->port.value_or(QString()), port);
  QCOMPARE(options->settingsPath, config);
  QCOMPARE(options->start, start);
  QFETCH(QString, saveData);
  QCOMPARE(options->saveData.value_or(QString()), saveData);
}

void AppTest::portOptionReplacesTheStoredPort() {
  SerialSettings noPort;
  UsePortForThisRun(noPort, "COM12");
  QCOMPARE(noPort.portIndex, 11);
#ifndef _WIN32
  QCOMPARE(noPort.portPath, std::string("/dev/ttyS11"));
  SerialSettings stored;
  stored.portIndex = 4;
  stored.portPath = "/dev/ttyUSB4";
  UsePortForThisRun(stored, "/tmp/bms-sim-link");
  QCOMPARE(stored.portPath, std::string("/tmp/bms-sim-link"));
  QCOMPARE(stored.portIndex, 4);
  SerialSettings none;
  UsePortForThisRun(none, "/dev/pts/3");
  QVERIFY(HasPort(none));
#endif
  QVERIFY(!ComPortNumber("COM0"));
  QVERIFY(!ComPortNumber("COM257"));
  QCOMPARE(ComPortNumber("\\\\.\\COM7").value_or(0), 7);
}

void AppTest::styleTextIsParsedDefensively() {
  const QPalette base(Qt::white);
  const QFont baseFont("Sans", 9);
  const CBmsTheme::Skin skin = CBmsTheme::ParseStyleText(
      "# a comment\n"
      "window = #e8f0ff\n"
      "Button=#123456\n"
      "highlight = not-a-colour\n"
      "no equals sign here\n"
      "=#ffffff\n"
      "secretRole = #000000\n"
      "fontSize = 400\n"
      "\x01\x02 = \xff\n",
      base, baseFont);
  QCOMPARE(skin.rolesSet, 2);
  QCOMPARE(skin.palette.color(QPalette::Window), QColor(0xe8, 0xf0, 0xff));
  QCOMPARE(skin.palette.color(QPalette::Button), QColor(0x12, 0x34, 0x56));
  QCOMPARE(skin.palette.color(QPalette::Highlight), base.color(QPalette::Highlight));
  QVERIFY(!skin.font.has_value());  // 400 points is refused
  const CBmsTheme::Skin withFont = CBmsTheme::ParseStyleText("font = Serif\nfontSize=12\n", base, baseFont);
  QVERIFY(withFont.font.has_value());
  QCOMPARE(withFont.font->pointSize(), 12);
}

void AppTest::styleFileLoadsOrKeepsBuiltInLook() {
  QTemporaryDir dir;
  const QString path = dir.filePath("corona.smf");
  CBmsTheme::Initialise(*qApp);
  const QColor builtIn = QApplication::palette().color(QPalette::Window);
  QVERIFY(!CBmsTheme::LoadStyleFile(path));  // missing: built-in look
  QFile big(path);
  QVERIFY(big.open(QIODevice::WriteOnly));
  big.write(QByteArray(70 * 1024, '#'));
  big.close();
  QVERIFY(!CBmsTheme::LoadStyleFile(path));  // too large
  QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
  big.write("window = #102030\n");
  big.close();
  QVERIFY(CBmsTheme::LoadStyleFile(path));
  QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x10, 0x20, 0x30));
  QDialog dialog;
  CBmsTheme::ApplyToDialog(&dialog);
  QCOMPARE(dialog.palette().color(QPalette::Window), QColor(0x10, 0x20, 0x30));
  CBmsTheme::Shutdown();
  QCOMPARE(QApplication::palette().color(QPalette::Window), builtIn);
}

void AppTest::escapeAndEnterDoNotCloseDialogs() {
  QDialog dialog;
  auto* field = new QLineEdit(&dialog);
  auto* ok = new QPushButton("OK", &dialog);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(field);
  layout->addWidget(ok);
  SwallowEscapeAndEnter(&dialog);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Return);
  QTest::keyClick(field, Qt::Key_Escape);
  ok->setFocus();
  QTest::keyClick(ok, Qt::Key_Enter);
  QVERIFY(dialog.isVisible());
  QCOMPARE(dialog.result(), 0);
  QTest::keyClick(field, Qt::Key_A);  // other keys still arrive
  QCOMPARE(field->text(), QString("a"));

  QDialog unguarded;
  unguarded.show();
  QVERIFY(QTest::qWaitForWindowExposed(&unguarded));
  QTest::keyClick(&unguarded, Qt::Key_Escape);
  QVERIFY(!unguarded.isVisible());
}

QTEST_MAIN(AppTest)
#include "test_app.moc"
