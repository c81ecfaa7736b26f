#include "calib/CCalibPage.h"

#include "app/CBmsTheme.h"
#include "app/CKeyGuard.h"

CCalibPage::CCalibPage(QWidget* parent) : QWidget(parent) {
  CBmsTheme::ApplyToDialog(this);
  SwallowEscapeAndEnter(this);
}

void CCalibPage::ApplyLanguage() {}

void CCalibPage::ShowLiveReadings(const PackStatus&) {}
