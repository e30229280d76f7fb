#include <QApplication>
#include <QScreen>

#include "Unit1.h"
#include "app/AppTitle.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The title heads the error boxes and names the program's entry in the task list.
  QApplication::setApplicationDisplayName(
      tallyspot::ApplicationTitleFromPath(QCoreApplication::applicationFilePath()));
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int display_depth = screen ? screen->depth() : 24;

  tallyspot::TForm1 form1(display_depth);
  // The about box is created here, hidden.
  form1.show();
  // Closing the main window ends the loop and the program.
  return app.exec();
}
