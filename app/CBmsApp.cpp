#include "app/CBmsApp.h"

#include "bms_version.h"
#include "link/port_name.h"
#include "platform/serial_port.h"
#include "ui/CBmsTheme.h"

namespace {
// Loaded from the folder the program was started in.
const char kStyleFile[] = "corona.smf";
}  // namespace

CBmsApp::CBmsApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("bms-tools");
  setApplicationVersion(BMS_TOOLS_VERSION);
}

const char* CBmsApp::Usage() {
  return "Usage: bms-tools [--config FILE] [--port DEVICE] [--start] [--save-data FILE]\n"
         "\n"
         "The VESK BMS Tools desktop application: live pack values, serial\n"
         "settings and the live data log.\n"
         "\n"
         "  --config FILE    settings file to use instead of Comfig.ini in its\n"
         "                   default place\n"
         "  --port DEVICE    use this serial device for this run only (the stored\n"
         "                   port is kept), e.g. /dev/ttyUSB0 or COM3\n"
         "  --start          start live monitoring as soon as the window is up\n"
         "  --save-data FILE tick Save Data and log every reading to FILE\n"
         "                   without asking for a file name\n"
         "  --trace-startup  print \"first-paint\" on standard output when the\n"
         "                   window is first painted (for measurements)\n"
         "  --help           show this text\n"
         "  --version        show the version\n";
}

std::optional<MainOptions> CBmsApp::ParseOptions(const QStringList& arguments, QString* error) {
  MainOptions options;
  const auto value = [&](int& i, const QString& name, const QString& arg) -> std::optional<QString> {
    if (arg.startsWith(name + "=")) return arg.mid(name.size() + 1);
    if (arg == name && i + 1 < arguments.size()) return arguments[++i];
    return std::nullopt;
  };
  for (int i = 1; i < arguments.size(); ++i) {
    const QString arg = arguments[i];
    if (arg == "--start") {
      options.start = true;
    } else if (arg == "--trace-startup") {
      options.traceStartup = true;
    } else if (arg == "--port" || arg.startsWith("--port=")) {
      const auto port = value(i, "--port", arg);
      if (!port || port->isEmpty()) {
        *error = "--port needs a device, e.g. --port /dev/ttyUSB0";
        return std::nullopt;
      }
      if (!PortsAreDevicePaths() && !ComPortNumber(port->toStdString())) {
        *error = QString("--port takes a COM port such as COM3, not '%1'").arg(*port);
        return std::nullopt;
      }
      options.port = *port;
    } else if (arg == "--save-data" || arg.startsWith("--save-data=")) {
      const auto file = value(i, "--save-data", arg);
      if (!file || file->isEmpty()) {
        *error = "--save-data needs a file, e.g. --save-data pack.xls";
        return std::nullopt;
      }
      options.saveData = *file;
    } else if (arg == "--config" || arg.startsWith("--config=")) {
      const auto file = value(i, "--config", arg);
      if (!file || file->isEmpty()) {
        *error = "--config needs a settings file";
        return std::nullopt;
      }
      options.settingsPath = *file;
    } else {
      *error = QString("unknown option '%1'").arg(arg);
      return std::nullopt;
    }
  }
  return options;
}

void CBmsApp::InitInstance() {
  CBmsTheme::Initialise(*this);
  CBmsTheme::LoadStyleFile(kStyleFile);
}

void CBmsApp::ExitInstance() { CBmsTheme::Shutdown(); }

int CBmsApp::Run(const MainOptions& options) {
  InitInstance();
  {
    CMainDlg window(options);
    window.exec();
  }
  ExitInstance();
  return 0;
}
