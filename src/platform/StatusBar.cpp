#include "platform/StatusBar.h"

#include <QLabel>
#include <QSizeGrip>
#include <algorithm>

namespace tallyspot {

StatusBar::StatusBar(int panel_count, QWidget* parent)
    : QWidget(parent),
      widths_(static_cast<std::size_t>(panel_count), 0),
      grip_(new QSizeGrip(this)) {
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
  panels_[static_cast<std::size_t>(index)]->setText(text);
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
