#include "platform/MenuHints.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

namespace tallyspot {
namespace {

constexpr char kHintProperty[] = "tallyspotHint";

}  // namespace

QString LongHint(const QString& hint) {
  const qsizetype bar = hint.indexOf(u'|');
  return bar < 0 ? hint : hint.mid(bar + 1);
}

void SetMenuHint(QAction* action, const QString& hint) {
  action->setProperty(kHintProperty, hint);
}

QString MenuHint(const QAction* action) {
  if (action == nullptr || action->isSeparator()) return {};
  return action->property(kHintProperty).toString();
}

MenuHintDisplay::MenuHintDisplay(QMenuBar* bar, Writer writer, QObject* parent)
    : QObject(parent), bar_(bar), writer_(std::move(writer)) {
  for (QAction* action : bar->actions()) {
    if (QMenu* menu = action->menu()) Watch(menu);
  }
}

void MenuHintDisplay::Watch(QMenu* menu) {
  // A menu opens with its title highlighted on the bar; the keyboard then moves on to the first
  // item, the pointer leaves the title highlighted until it reaches an item.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { SetHint(TitleHint(menu)); });
  connect(menu, &QMenu::hovered, this,
          [this](QAction* action) { SetHint(LongHint(MenuHint(action))); });
  // Switching to a neighbouring menu hides this one first and then shows the other, so the
  // empty text here is replaced at once by the next title's hint.
  connect(menu, &QMenu::aboutToHide, this, [this] { SetHint(QString()); });
  menu->installEventFilter(this);
}

bool MenuHintDisplay::eventFilter(QObject* watched, QEvent* event) {
  // Qt signals no highlight change when the pointer leaves the items: on a separator the
  // highlight goes away (empty hint); elsewhere in the menu or outside it, only the title on
  // the bar stays highlighted.
  auto* menu = qobject_cast<QMenu*>(watched);
  if (menu == nullptr || !menu->isVisible()) return false;
  if (event->type() == QEvent::MouseMove) {
    const auto* move = static_cast<QMouseEvent*>(event);
    const QPoint at = move->position().toPoint();
    QAction* under = menu->rect().contains(at) ? menu->actionAt(at) : nullptr;
    if (under != nullptr && under->isSeparator()) {
      SetHint(QString());
    } else if (under == nullptr && menu->activeAction() != nullptr) {
      SetHint(TitleHint(menu));
    }
  } else if (event->type() == QEvent::Leave && menu->activeAction() != nullptr) {
    SetHint(TitleHint(menu));
  }
  return false;
}

QString MenuHintDisplay::TitleHint(const QMenu* menu) const {
  if (bar_ == nullptr || !bar_->actions().contains(menu->menuAction())) return {};
  return LongHint(MenuHint(menu->menuAction()));
}

void MenuHintDisplay::SetHint(const QString& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  if (writer_) writer_(hint_);
}

}  // namespace tallyspot
