#include "params/CParamPage.h"

#include "app/CBmsTheme.h"
#include "app/CKeyGuard.h"

CParamPage::CParamPage(QWidget* parent) : QWidget(parent) {
  CBmsTheme::ApplyToDialog(this);
  SwallowEscapeAndEnter(this);
}

void CParamPage::ApplyLanguage() {}

void CParamPage::RebuildHardwareLists() {}
