#pragma once
// The calibration page (third tab).  For now an empty page: the live
// readings and the calibration sequences arrive with the calibration feature.
#include <QWidget>

#include "pack/pack_status.h"

class CCalibPage : public QWidget {
  Q_OBJECT
 public:
  explicit CCalibPage(QWidget* parent = nullptr);

  // Re-labels the page in the current UiLanguage.
  void ApplyLanguage();
  // Shows the cell voltages, temperatures and current of a finished poll.
  void ShowLiveReadings(const PackStatus& status);
};
