// Driving modal dialogs from a test: a blocking call opens a dialog and runs its own event loop,
// so the test arranges beforehand what a user would do in it once it shows.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

// Runs `action` on the next modal dialog of type T (and of the object name, when one is given)
// as soon as it is the active modal widget. A dialog the action leaves open is rejected after
// the limit, so a failing test ends with a failed comparison, not a hang. The returned watcher
// can be deleted to stop waiting for a dialog that should never come.
template <typename T>
QPointer<QTimer> OnNextModal(std::function<void(T*)> action, const QString& object_name = QString(),
                             int limit_ms = 10000) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, action, object_name, limit_ms] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible() ||
        (!object_name.isEmpty() && dialog->objectName() != object_name)) {
      return;
    }
    timer->stop();
    timer->deleteLater();
    QPointer<T> still(dialog);
    action(dialog);
    QTimer::singleShot(limit_ms, [still] {
      if (still != nullptr && still->isVisible()) still->reject();
    });
  });
  timer->start(5);
  return timer;
}
