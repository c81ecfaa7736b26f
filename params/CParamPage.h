#pragma once
// The parameter page (second tab).  For now an empty page: reading, editing,
// writing and the parameter file arrive with the parameter feature.
#include <QString>
#include <QWidget>

class CParamPage : public QWidget {
  Q_OBJECT
 public:
  explicit CParamPage(QWidget* parent = nullptr);

  // Re-labels the page in the current UiLanguage.
  void ApplyLanguage();
  // Rebuilds the AFE-dependent choice lists after an AFE switch.
  void RebuildHardwareLists();
  // The status-bar text naming an imported parameter file; empty while no
  // file has been imported.
  QString ParamFileLabel() const { return paramFileLabel_; }

 private:
  QString paramFileLabel_;
};
