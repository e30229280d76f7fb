#include "platform/SpinEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>
#include <limits>

namespace tallyspot {

std::int32_t SpinEditValueOfText(const QString& text, std::int32_t fallback) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return fallback;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return fallback;
    magnitude = magnitude * 10 + (c - u'0');
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return fallback;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return fallback;
  return static_cast<std::int32_t>(value);
}

SpinEdit::SpinEdit(QWidget* parent)
    : QWidget(parent),
      edit_(new QLineEdit(this)),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
  edit_->setObjectName(QStringLiteral("Edit"));
  up_->setObjectName(QStringLiteral("UpButton"));
  down_->setObjectName(QStringLiteral("DownButton"));
  setFocusProxy(edit_);
  setFocusPolicy(edit_->focusPolicy());
  edit_->installEventFilter(this);
  for (QToolButton* arrow : {up_, down_}) {
    // The arrows never take the focus themselves; a press on one gives it to the text.
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setArrowType(arrow == up_ ? Qt::UpArrow : Qt::DownArrow);
    arrow->setIconSize(QSize(7, 4));
    // A press steps once and starts the hold. The arrow signals pressed and released again
    // each time the pointer slides back on and off it while held; that neither steps nor ends
    // the hold. A release off the arrow is seen only as a mouse event.
    connect(arrow, &QToolButton::pressed, this, [this, arrow] {
      if (held_arrow_ != arrow) ArrowPressed(arrow);
    });
    connect(arrow, &QToolButton::released, this, [this] {
      if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) EndHold();
    });
    arrow->installEventFilter(this);
  }
  connect(&repeat_, &QTimer::timeout, this, &SpinEdit::RepeatTick);
  connect(edit_, &QLineEdit::textChanged, this, &SpinEdit::change);
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* now) { FocusChanged(now); });
}

void SpinEdit::SetLimits(std::int32_t minimum, std::int32_t maximum) {
  minimum_ = minimum;
  maximum_ = std::max(minimum, maximum);
}

QString SpinEdit::Text() const {
  return edit_->text();
}

void SpinEdit::SetText(const QString& text) {
  if (edit_->text() != text) edit_->setText(text);
}

std::int32_t SpinEdit::Value() const {
  return SpinEditValueOfText(edit_->text(), minimum_);
}

void SpinEdit::StepBy(int delta) {
  const std::int64_t wanted = std::int64_t{Value()} + delta;
  SetText(QString::number(std::clamp<std::int64_t>(wanted, minimum_, maximum_)));
}

void SpinEdit::ClampToLimits() {
  const std::int32_t value = Value();
  if (value < minimum_) SetText(QString::number(minimum_));
  if (value > maximum_) SetText(QString::number(maximum_));
}

void SpinEdit::FocusChanged(QWidget* now) {
  if (!clamp_owed_ || now == nullptr || now == edit_ || now->window() != window()) return;
  // The menu bar holds the keyboard only while the user works the menu.
  if (qobject_cast<QMenuBar*>(now) != nullptr) return;
  clamp_owed_ = false;
  ClampToLimits();
}

void SpinEdit::ArrowPressed(QToolButton* arrow) {
  edit_->setFocus(Qt::MouseFocusReason);
  held_arrow_ = arrow;
  StepBy(arrow == up_ ? +1 : -1);
  repeat_.start(kRepeatDelayMs);
}

// The timer runs for as long as the arrow is held, so that sliding back onto the arrow goes on
// at the pace it had instead of stepping at once.
void SpinEdit::RepeatTick() {
  repeat_.setInterval(kRepeatIntervalMs);
  if (!HoldGoesOn()) {
    CutHoldShort();
    return;
  }
  if (held_arrow_->isDown()) StepBy(held_arrow_ == up_ ? +1 : -1);
}

// The release of a hold can be lost: a key opens a modal box and the button is let go over it.
bool SpinEdit::HoldGoesOn() const {
  if (held_arrow_ == nullptr) return false;
  const QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != window()) return false;
  return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
}

void SpinEdit::EndHold() {
  repeat_.stop();
  held_arrow_ = nullptr;
}

// The arrow never sees its release either, and would stay drawn down.
void SpinEdit::CutHoldShort() {
  if (held_arrow_ != nullptr) held_arrow_->setDown(false);
  EndHold();
}

bool SpinEdit::FilterKey(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
      StepBy(+1);
      return true;
    case Qt::Key_Down:
      StepBy(-1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      QApplication::beep();
      return true;
    default:
      break;
  }
  // Shortcuts (copy, paste, select all) and keys that type nothing pass; pasted text is not
  // filtered.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    return false;
  }
  const QString text = event->text();
  if (text.isEmpty()) return false;
  const QChar c = text.front();
  if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-') return false;
  if (text == QLocale().decimalPoint()) return false;
  QApplication::beep();
  return true;
}

bool SpinEdit::event(QEvent* event) {
  if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate) {
    CutHoldShort();
  }
  return QWidget::event(event);
}

bool SpinEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == up_ || watched == down_) {
    if (event->type() == QEvent::MouseButtonRelease && watched == held_arrow_ &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      EndHold();
    }
    return false;
  }
  if (watched != edit_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress:
      return FilterKey(static_cast<QKeyEvent*>(event));
    case QEvent::FocusIn:
      // Back in the field: the next time the focus leaves it decides.
      clamp_owed_ = false;
      return false;
    case QEvent::FocusOut:
      switch (static_cast<QFocusEvent*>(event)->reason()) {
        // A menu taking the keyboard, a modal box or another window is not a move to another
        // control. The user mostly comes back to the field; if they go on from the menu to
        // a control of this window, that is the move (FocusChanged).
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
          clamp_owed_ = true;
          break;
        default:
          ClampToLimits();
          break;
      }
      return false;
    case QEvent::Wheel:
      return true;  // the wheel never changes the value
    default:
      return false;
  }
}

void SpinEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int arrow_width = 15;
  const int half = height() / 2;
  edit_->setGeometry(0, 0, std::max(0, width() - arrow_width), height());
  up_->setGeometry(width() - arrow_width, 0, arrow_width, half);
  down_->setGeometry(width() - arrow_width, half, arrow_width, height() - half);
}

}  // namespace tallyspot
