#pragma once
// The named child widget of a window, for the window tests.  A test stops
// with the name when there is none, so a renamed control fails loudly
// instead of through a null pointer.
#include <QString>
#include <QWidget>

template <typename T = QWidget>
T* Child(const QWidget& parent, const QString& name) {
  auto* widget = parent.findChild<T*>(name);
  if (!widget) qFatal("no %s", qPrintable(name));
  return widget;
}
