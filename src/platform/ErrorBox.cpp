#include "platform/ErrorBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <new>

#include "platform/LongWork.h"

namespace tallyspot {

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void ShowErrorBox(const QString& message, QWidget* owner) {
  // A file command fails just after its dialog has gone, when no window may be active yet; the
  // owner still says which window the box belongs over.
  QWidget* parent = owner != nullptr ? owner->window() : QApplication::activeWindow();
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), ErrorBoxText(message),
                  QMessageBox::Ok, parent);
  box.setObjectName("ErrorBox");
  // Messages carry file names, in which "<b>" or "&lt;" are characters, not markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ShowPlainMessage(const QString& message) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), message,
                  QMessageBox::Ok);
  box.setObjectName("PlainMessageBox");
  box.setTextFormat(Qt::PlainText);
  box.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
  }
  box.exec();
}

void RunGuarded(const std::function<void()>& handler, QWidget* owner) {
  // Declared first: a close kept back during the handler's long work waits for the error box.
  const HandlerScope scope;
  try {
    handler();
  } catch (const std::bad_alloc&) {
    ShowErrorBox(QStringLiteral("Out of memory"), owner);
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()), owner);
  } catch (...) {
    ShowErrorBox(QStringLiteral("Unknown error"), owner);
  }
}

void RunCommand(const std::function<void()>& handler, QWidget* owner) {
  if (LongWorkRunning()) return;
  RunGuarded(handler, owner);
}

}  // namespace tallyspot
