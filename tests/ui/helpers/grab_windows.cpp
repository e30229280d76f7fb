// Opens the main window and the about box as the program does at start, and writes to a folder
// what they look like (main.png, about.png) and which face each control's text resolved to
// (faces.txt: object name, a tab, family). The font tests run it under fontconfig setups of
// their own, which must be in place before the process starts.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextStream>
#include <QToolButton>
#include <QtTest>

#include "ABOUT.h"
#include "EmbeddedFonts.h"
#include "Unit1.h"
#include "platform/StatusBar.h"

namespace {

bool Save(QWidget& window, const QString& path) {
  return window.grab().toImage().convertToFormat(QImage::Format_RGB32).save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    QTextStream(stderr) << "usage: grab_windows <folder>\n";
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  tallyspot::LoadEmbeddedFonts();

  tallyspot::TForm1 form(24);
  // Every kind of text the window shows: the readout and a menu hint in the status bar.
  form.ShowPixelReadout(123, 45);
  form.StatusBar1->SetPanelText(
      0, QStringLiteral("Displays program information, version number, and copyright"));
  form.show();
  tallyspot::TAboutBox box(&form);
  box.show();
  if (!QTest::qWaitForWindowExposed(&form) || !QTest::qWaitForWindowExposed(&box)) return 1;

  if (!Save(form, out.filePath("main.png")) || !Save(box, out.filePath("about.png"))) return 1;

  QFile faces(out.filePath("faces.txt"));
  if (!faces.open(QIODevice::WriteOnly | QIODevice::Text)) return 1;
  QTextStream lines(&faces);
  const QList<QWidget*> shown = form.findChildren<QWidget*>() + box.findChildren<QWidget*>();
  for (const QWidget* widget : shown) {
    const bool draws_text =
        qobject_cast<const QLabel*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
        qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QMenuBar*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget);
    if (!draws_text || widget->objectName().isEmpty() || !widget->isVisible()) continue;
    lines << widget->objectName() << '\t' << widget->fontInfo().family() << '\n';
  }
  return 0;
}
