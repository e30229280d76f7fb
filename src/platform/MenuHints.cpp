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
  // In the bar's keyboard mode (Alt, then the arrow keys) a title is highlighted with no menu
  // open, and shows its hint as the title of an open menu does. The pointer passing over the
  // titles highlights them too, but that is no menu being worked.
  connect(bar, &QMenuBar::hovered, this, [this](QAction* action) {
    if (bar_->hasFocus() && !MenuOpen()) SetHint(TitleHint(action));
  });
  bar->installEventFilter(this);
}

void MenuHintDisplay::Watch(QMenu* menu) {
  // A menu opens with its title highlighted on the bar; the keyboard then moves on to the first
  // item, the pointer leaves the title highlighted until it reaches an item.
  connect(menu, &QMenu::aboutToShow, this,
          [this, menu] { SetHint(TitleHint(menu->menuAction())); });
  connect(menu, &QMenu::hovered, this,
          [this](QAction* action) { SetHint(LongHint(MenuHint(action))); });
  // Switching to a neighbouring menu hides this one first and then shows the other, so the
  // empty text here is replaced at once by the next title's hint.
  connect(menu, &QMenu::aboutToHide, this, [this] { SetHint(QString()); });
  menu->installEventFilter(this);
}

bool MenuHintDisplay::eventFilter(QObject* watched, QEvent* event) {
  // Asked of the object, not by comparing with the guarded bar: a bar being destroyed is by
  // then a plain widget, and this filter still sees its last events.
  if (qobject_cast<QMenuBar*>(watched) != nullptr) {
    // The keyboard mode begins with the bar taking the focus, after the first title was
    // highlighted; it ends with the focus going back, unless a menu was opened from it.
    if (MenuOpen()) return false;
    if (event->type() == QEvent::FocusIn) SetHint(TitleHint(bar_->activeAction()));
    if (event->type() == QEvent::FocusOut) SetHint(QString());
    return false;
  }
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
      SetHint(TitleHint(menu->menuAction()));
    }
  } else if (event->type() == QEvent::Leave && menu->activeAction() != nullptr) {
    SetHint(TitleHint(menu->menuAction()));
  }
  return false;
}

QString MenuHintDisplay::TitleHint(QAction* title) const {
  if (bar_ == nullptr || title == nullptr || !bar_->actions().contains(title)) return {};
  return LongHint(MenuHint(title));
}

bool MenuHintDisplay::MenuOpen() const {
  if (bar_ == nullptr) return false;
  const QAction* title = bar_->activeAction();
  return title != nullptr && title->menu() != nullptr && title->menu()->isVisible();
}

void MenuHintDisplay::SetHint(const QString& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  if (writer_) writer_(hint_);
}

}  // namespace tallyspot
