#include "platform/SpeedButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>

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
    if (action == pressAction()) {
      Button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  SpeedButton* Button() const { return static_cast<SpeedButton*>(widget()); }
};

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

}  // namespace tallyspot
