#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include "ABOUT.h"
#include "Artwork.h"
#include "EmbeddedFonts.h"
#include "Unit1.h"
#include "app/AppTitle.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The title heads the window and the error boxes and names the program's entry in the task
  // list. Kept as the application name, not the display name, which Qt would append to the
  // title of every dialog.
  QCoreApplication::setApplicationName(
      tallyspot::ApplicationTitleFromPath(QCoreApplication::applicationFilePath()));
  // The program keeps nothing from one run to the next. Qt's file dialog would write its last
  // folder, history and layout into the user's settings; give it a place that lives only as
  // long as this run.
  const QTemporaryDir run_settings;
  if (run_settings.isValid()) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, run_settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, run_settings.path());
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int display_depth = screen ? screen->depth() : 24;

  // The windows' faces come with the program; they must be known before the first window
  // picks its fonts.
  tallyspot::LoadEmbeddedFonts();

  // The icon of every window and of the program's entry in the task list.
  QApplication::setWindowIcon(tallyspot::ApplicationIcon());

  tallyspot::TForm1 form1(display_depth);
  // Created hidden right after the main window, which owns it; Help, About shows it.
  tallyspot::AboutBox = new tallyspot::TAboutBox(&form1);
  form1.show();
  // Closing the main window ends the loop and the program.
  return app.exec();
}
