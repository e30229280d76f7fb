#include "platform/StatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QSizeGrip>
#include <algorithm>

namespace tallyspot {

namespace {

// A panel is read like a read-only field: its name says what it shows, its text is the value
// ("Pixel colour red", "R: 12"). A plain label would give its text as its name, and an empty
// panel would have none.
class PanelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit PanelAccessible(QLabel* panel) : QAccessibleWidget(panel, QAccessible::StaticText) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Text();
    return QAccessibleWidget::text(t);
  }

  // Read only, and nothing to select.
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  void scrollToSubstring(int, int) override {}

  QString text(int start, int end) const override { return Text().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(Text().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

 private:
  QString Text() const { return static_cast<QLabel*>(widget())->text(); }
};

QAccessibleInterface* PanelFactory(const QString&, QObject* object) {
  auto* panel = qobject_cast<QLabel*>(object);
  if (panel != nullptr && qobject_cast<StatusBar*>(panel->parent()) != nullptr) {
    return new PanelAccessible(panel);
  }
  return nullptr;
}

}  // namespace

StatusBar::StatusBar(int panel_count, QWidget* parent)
    : QWidget(parent),
      widths_(static_cast<std::size_t>(panel_count), 0),
      grip_(new QSizeGrip(this)) {
  // Before the first panel can be asked for: Qt keeps the interface it made first.
  static const bool factory_installed = [] {
    QAccessible::installFactory(PanelFactory);
    return true;
  }();
  (void)factory_installed;
  grip_->setAccessibleName(QStringLiteral("Size grip"));
  for (int i = 0; i < panel_count; ++i) {
    auto* panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->setIndent(2);
    panels_.push_back(panel);
  }
  grip_->raise();
  LayOut();
}

void StatusBar::SetPanelWidth(int index, int width) {
  widths_[static_cast<std::size_t>(index)] = width;
  LayOut();
}

QString StatusBar::PanelText(int index) const {
  return panels_[static_cast<std::size_t>(index)]->text();
}

void StatusBar::SetPanelText(int index, const QString& text) {
  QLabel* panel = panels_[static_cast<std::size_t>(index)];
  const QString old = panel->text();
  if (old == text) return;
  panel->setText(text);
  // A named label tells screen readers nothing when its text changes; the panel is read as
  // text, so it says that its text changed.
  if (!QAccessible::isActive()) return;
  QAccessibleTextUpdateEvent event(panel, 0, old, text);
  QAccessible::updateAccessibility(&event);
}

void StatusBar::SetPanelName(int index, const QString& name) {
  panels_[static_cast<std::size_t>(index)]->setAccessibleName(name);
}

QRect StatusBar::PanelGeometry(int index) const {
  return panels_[static_cast<std::size_t>(index)]->geometry();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void StatusBar::LayOut() {
  int x = 0;
  const int last = PanelCount() - 1;
  for (int i = 0; i <= last; ++i) {
    const int width = i == last ? QWidget::width() - x : widths_[static_cast<std::size_t>(i)];
    const int shown = std::max(0, std::min(width, QWidget::width() - x));
    panels_[static_cast<std::size_t>(i)]->setGeometry(x, 0, shown, height());
    panels_[static_cast<std::size_t>(i)]->setVisible(shown > 0);
    x += std::max(0, width);
  }
  const int grip = std::min(height(), QWidget::width());
  grip_->setGeometry(QWidget::width() - grip, 0, grip, height());
}

}  // namespace tallyspot
