// bms-tools: the desktop application.
#include <cstdio>
#include <cstring>

#include "app/CBmsApp.h"
#include "bms_version.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  AttachParentConsole();
  // Help and version need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(CBmsApp::Usage(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      PrintVersion("bms-tools");
      return 0;
    }
  }
  CBmsApp app(argc, argv);
  QString error;
  const std::optional<MainOptions> options = CBmsApp::ParseOptions(CBmsApp::arguments(), &error);
  if (!options) {
    std::fprintf(stderr, "bms-tools: %s\n\n%s", error.toLocal8Bit().constData(), CBmsApp::Usage());
    return 2;
  }
  return app.Run(*options);
}
