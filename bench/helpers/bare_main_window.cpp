// The floor of the program's start: a bare Qt main window with a menu bar and a status bar,
// shown as soon as it is made. Nothing else: no fonts, icon or second window of our own.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Open image..."));
  file->addAction(QStringLiteral("E&xit"));
  window.menuBar()->addMenu(QStringLiteral("&Help"))->addAction(QStringLiteral("&About..."));
  window.statusBar()->showMessage(QStringLiteral("Ready"));
  window.resize(800, 600);
  window.show();
  return app.exec();
}
