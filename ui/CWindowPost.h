#pragma once
// How a worker's progress and result reach its window: the one way used by
// every window.  OnWindowThread wraps `fn(window, args...)` into a callable
// that any thread may call; each call copies its arguments and runs `fn` on
// the window's (the application's) thread, later, and only if the window
// still exists then.  A window that may be destroyed while its worker runs
// still joins that worker first, so the worker never calls into a window
// that is going away.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <tuple>
#include <type_traits>
#include <utility>

template <typename Window, typename Fn>
auto OnWindowThread(Window* window, Fn fn) {
  return [guard = QPointer<Window>(window), fn = std::move(fn)](const auto&... args) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, fn, copies = std::make_tuple(std::decay_t<decltype(args)>(args)...)]() mutable {
          if (Window* w = guard.data()) std::apply([&](auto&... a) { fn(*w, a...); }, copies);
        },
        Qt::QueuedConnection);
  };
}
