#include "platform/SpeedButton.h"

#include <qdrawutil.h>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <cmath>

#include "platform/LongWork.h"

namespace tallyspot {

namespace {

// Qt presents every checkable tool button as an independent check box, which would have a
// screen reader announce four boxes that could all be ticked.
class SpeedButtonAccessible : public QAccessibleWidget {
 public:
  explicit SpeedButtonAccessible(SpeedButton* button) : QAccessibleWidget(button) {}

  QAccessible::Role role() const override {
    const QButtonGroup* group = Button()->group();
    if (group != nullptr && group->exclusive()) return QAccessible::RadioButton;
    return Button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = Button()->isCheckable();
    state.checked = Button()->isChecked();
    state.pressed = Button()->isDown();
    // Long work takes no command: a screen reader hears the button as unavailable meanwhile.
    if (LongWorkRunning()) state.disabled = true;
    return state;
  }

  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && text.isEmpty()) text = Button()->text();
    return text;
  }

  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    // A click would check the button before its handler could refuse the command.
    if (LongWorkRunning()) return;
    if (action == pressAction()) {
      Button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  SpeedButton* Button() const { return static_cast<SpeedButton*>(widget()); }
};

// The relative luminance of a colour on screen and the contrast ratio of two colours, as
// accessibility guidelines define them: the ratio runs from 1 (the same) to 21 (black on white).
double Luminance(const QColor& c) {
  const auto linear = [](int channel) {
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// What those guidelines ask at least of large text and of the parts of a control. Every colour
// reaches it against white or against black, so a fill that meets it can always be found.
constexpr double kLeastContrast = 3.0;
// The luminance at which white and black contrast equally with a colour.
const double kMiddleLuminance = std::sqrt(1.05 * 0.05) - 0.05;
// How far a button that is down is moved from the button colour toward black or white, enough
// to tell it from its neighbours that are up.
constexpr double kPressedShade = 0.15;

QColor Mix(const QColor& from, const QColor& to, double t) {
  const auto channel = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                channel(from.blue(), to.blue()));
}

// The least move of `from` toward `to` (white or black) whose luminance passes `bound`: toward
// white at or above it, toward black at or below it. Luminance changes monotonically along the
// way, so halving the interval finds it; the colour is judged as rounded, as it will be drawn.
QColor MixUntil(const QColor& from, const QColor& to, double bound) {
  const bool lighter = to == QColor(Qt::white);
  const auto passes = [&](const QColor& c) {
    return lighter ? Luminance(c) >= bound : Luminance(c) <= bound;
  };
  double low = 0;
  double high = 1;
  for (int i = 0; i < 24; ++i) {
    const double middle = (low + high) / 2;
    (passes(Mix(from, to, middle)) ? high : low) = middle;
  }
  return Mix(from, to, high);
}

// The fill of a button that is down: its button colour, pressed darker if light and lighter if
// dark, then moved on as little as needed for the text to keep the least contrast.
QColor DownFill(const QColor& button, const QColor& text) {
  const bool light = Luminance(button) > kMiddleLuminance;
  const QColor pressed = Mix(button, light ? Qt::black : Qt::white, kPressedShade);
  const double l_text = Luminance(text);
  const double l_pressed = Luminance(pressed);
  // The luminances a fill may have: at least `above` (lighter than the text) or at most `below`.
  const double above = kLeastContrast * (l_text + 0.05) - 0.05;
  const double below = (l_text + 0.05) / kLeastContrast - 0.05;
  if (l_pressed >= above || l_pressed <= below) return pressed;
  const QColor lighter = above <= 1 ? MixUntil(pressed, Qt::white, above) : QColor();
  const QColor darker = below >= 0 ? MixUntil(pressed, Qt::black, below) : QColor();
  if (!darker.isValid()) return lighter;
  if (!lighter.isValid()) return darker;
  return Luminance(lighter) - l_pressed <= l_pressed - Luminance(darker) ? lighter : darker;
}

QAccessibleInterface* SpeedButtonFactory(const QString&, QObject* object) {
  if (auto* button = qobject_cast<SpeedButton*>(object)) {
    return new SpeedButtonAccessible(button);
  }
  return nullptr;
}

}  // namespace

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
  // Before the first button can be asked for: Qt keeps the interface it made first.
  static const bool factory_installed = [] {
    QAccessible::installFactory(SpeedButtonFactory);
    return true;
  }();
  (void)factory_installed;
}

// Up, the button is the style's own. Down, the style would draw its panel in colours of its
// choosing, so the panel is drawn here and only the label (text, icon, the shift of a pressed
// label) is left to the style.
void SpeedButton::paintEvent(QPaintEvent* event) {
  if (!isChecked() && !isDown()) {
    QToolButton::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  const QColor fill =
      DownFill(option.palette.color(QPalette::Button), option.palette.color(QPalette::ButtonText));
  painter.fillRect(rect(), fill);
  qDrawShadePanel(&painter, rect(), option.palette, /*sunken=*/true, 1);
  QStyleOptionToolButton label = option;
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
  label.rect = rect().adjusted(frame, frame, -frame, -frame);
  style()->drawControl(QStyle::CE_ToolButtonLabel, &label, &painter, this);
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.rect = label.rect.adjusted(1, 1, -1, -1);
    focus.backgroundColor = fill;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

}  // namespace tallyspot
