#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QSettings>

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
  // The program keeps nothing from one run to the next, and leaves nothing behind however it
  // ends. Qt's file dialog would write its last folder, history and layout into the user's
  // settings; their folder is put beneath the program's own file (or the null device, should
  // that be unknown), where no folder can ever be made, not even by root, so Qt's writes fail
  // quietly and its reads find nothing. The last folder still carries from one dialog to the
  // next, as Qt keeps it in memory too. On Windows, Qt keeps native settings in the registry,
  // where this path has no effect.
  const QFileInfo program(QCoreApplication::applicationFilePath());
  const QString nowhere = (program.isFile() ? program.absoluteFilePath() : QProcess::nullDevice()) +
                          QStringLiteral("/settings");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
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
