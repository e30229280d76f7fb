/*
 * Filters events application-wide, swallows wheel events aimed at one window or its descendants,
 * and passes their vertical rotation to its focused PictureView.
 */
#include "platform/FocusWheelRouter.h"

#include <QCoreApplication>
#include <QWheelEvent>

#include "platform/PictureView.h"

namespace tallyspot {

FocusWheelRouter::FocusWheelRouter(QWidget* window) : QObject(window), window_(window) {
  QCoreApplication::instance()->installEventFilter(this);
}

FocusWheelRouter::~FocusWheelRouter() {
  // The instance is null once the application object is gone.
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool FocusWheelRouter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || !window_ || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget != window_ && !window_->isAncestorOf(widget)) return false;
  auto* wheel = static_cast<QWheelEvent*>(event);
  if (auto* view = qobject_cast<PictureView*>(window_->focusWidget())) {
    view->AddWheelRotation(wheel->angleDelta().y());
  }
  // Swallowed even when no picture view has focus, so the widget under the pointer never reacts.
  wheel->accept();
  return true;
}

}  // namespace tallyspot
