#pragma once
// Pictures of the confirmation boxes for the README, shared by the window tests.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

// Saves the message box that comes up next as `file` and answers it No.
inline void GrabNextBox(const QString& file) {
  QTimer::singleShot(300, [file] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    box->grab().save(file);
    box->button(QMessageBox::No)->click();
  });
}
