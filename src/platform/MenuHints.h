// Menu hints in the status bar: while a menu is open, the long hint of the highlighted entry is
// shown; when it closes, nothing is.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace tallyspot {

// A hint is "short|long" or one text; the long part is what the status bar shows.
QString LongHint(const QString& hint);

// The hint of a menu entry, kept with the action (not as its status tip, which Qt would show
// in the status bar on its own, also outside menus).
void SetMenuHint(QAction* action, const QString& hint);
QString MenuHint(const QAction* action);

// Follows the highlighted entry of one menu bar and its menus and keeps the application hint:
// the long hint of the highlighted item or title; empty on a separator, on an entry without a
// hint and once the menu has closed. The writer is called each time that text changes value,
// and only then.
class MenuHintDisplay : public QObject {
  Q_OBJECT

 public:
  using Writer = std::function<void(const QString&)>;

  MenuHintDisplay(QMenuBar* bar, Writer writer, QObject* parent = nullptr);

  // Follows a menu added to the bar after construction.
  void Watch(QMenu* menu);

  QString ApplicationHint() const { return hint_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetHint(const QString& hint);
  // The long hint of a title on the bar; empty for anything else.
  QString TitleHint(QAction* title) const;
  bool MenuOpen() const;

  QPointer<QMenuBar> bar_;
  Writer writer_;
  QString hint_;
};

}  // namespace tallyspot
