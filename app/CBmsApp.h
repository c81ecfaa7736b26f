#pragma once
// The application object: sets up the look, runs the main window until it
// closes and tears the look down again.
#include <QApplication>
#include <QStringList>
#include <optional>

#include "app/CMainDlg.h"

class CBmsApp : public QApplication {
  Q_OBJECT
 public:
  CBmsApp(int& argc, char** argv);

  // Runs the main window with `options`; returns the process exit code.
  int Run(const MainOptions& options);

  // The command line after Qt has taken its own options (argument 0 is the
  // program).  On a mistake returns nothing and sets `error`.
  static std::optional<MainOptions> ParseOptions(const QStringList& arguments, QString* error);
  static const char* Usage();

 private:
  void InitInstance();
  void ExitInstance();
};
