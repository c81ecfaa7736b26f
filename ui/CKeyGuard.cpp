#include "ui/CKeyGuard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {
const char kGuardedProperty[] = "bmsSwallowEscapeEnter";

// Key events go to the focused widget first, so one filter on the
// application sees them before any child of a guarded window acts on them.
class KeyGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    return window && window->property(kGuardedProperty).toBool();
  }
};
}  // namespace

void SwallowEscapeAndEnter(QWidget* window) {
  if (!window) return;
  window->setProperty(kGuardedProperty, true);
  // Owned by the application object; the pointer clears itself with it.
  static QPointer<KeyGuard> guard;
  if (!guard && QCoreApplication::instance()) {
    guard = new KeyGuard(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(guard);
  }
}
