// Hands the mouse wheel to the control that holds the keyboard focus in a window, wherever
// the pointer is: the picture view scrolls only while it has the focus, and no other control
// of the window reacts to the wheel.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tallyspot {

class FocusWheelRouter : public QObject {
  Q_OBJECT

 public:
  // Watches every wheel event of the application that is meant for `window` or a widget in it.
  explicit FocusWheelRouter(QWidget* window);
  ~FocusWheelRouter() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace tallyspot
