#include "platform/MenuBarKeyboard.h"

#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QPointer>

namespace tallyspot {
namespace {

class KeyboardReturn : public QObject {
 public:
  explicit KeyboardReturn(QMenuBar* bar) : QObject(bar), bar_(bar) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (now != nullptr && now != bar_ && now->window() == bar_->window()) last_ = now;
    });
    bar->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The bar ends its keyboard mode on a key (Escape, Alt), on a click, or finds itself
    // holding the keyboard again when its window comes back; what it does with the event is
    // known only after the bar has had it.
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::FocusIn:
        QMetaObject::invokeMethod(this, &KeyboardReturn::Check, Qt::QueuedConnection);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // In its keyboard mode the bar always highlights a title; holding the keyboard with none
  // highlighted and no menu open, it has let go and forgotten to give the keyboard back.
  void Check() {
    if (!bar_->hasFocus() || bar_->activeAction() != nullptr) return;
    if (QApplication::activePopupWidget() != nullptr) return;
    QWidget* back = last_;
    if (back != nullptr && back->window() == bar_->window() && back->isVisible() &&
        back->isEnabled() && back->focusPolicy() != Qt::NoFocus) {
      back->setFocus(Qt::MenuBarFocusReason);
    } else {
      bar_->clearFocus();
    }
  }

  QMenuBar* bar_;
  QPointer<QWidget> last_;
};

}  // namespace

void ReturnKeyboardWhenBarLetsGo(QMenuBar* bar) {
  new KeyboardReturn(bar);
}

}  // namespace tallyspot
