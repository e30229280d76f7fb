// The main window's menu bar with its hints, the two picture dialogs, the menu commands that
// are not the window's own, and the program's artwork on the window.
#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>

#include "ABOUT.h"
#include "Artwork.h"
#include "Unit1.h"
#include "platform/ErrorBox.h"
#include "platform/MenuAccessKeys.h"
#include "platform/MenuBarKeyboard.h"
#include "platform/MenuHints.h"
#include "platform/PictureDialog.h"
#include "platform/StatusBar.h"

namespace tallyspot {

namespace {

QAction* AddItem(QMenu* menu, const char* name, const QString& caption, const QString& hint) {
  QAction* item = menu->addAction(caption);
  item->setObjectName(QString::fromLatin1(name));
  SetMenuHint(item, hint);
  return item;
}

}  // namespace

void TForm1::CreateMainMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  // A desktop with a global menu bar would take the menus out of the window; they belong
  // under its title, where the status bar's hints are read beside them.
  MainMenu1->setNativeMenuBar(false);
  setMenuBar(MainMenu1);

  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  SetMenuHint(File1->menuAction(), QStringLiteral("File related commands"));
  FileOpenItem = AddItem(File1, "FileOpenItem", QStringLiteral("&Open image"),
                         QStringLiteral("Open image|Open image file"));
  FileOpenMaskItem = AddItem(File1, "FileOpenMaskItem", QStringLiteral("Open mask bitmap"),
                             QStringLiteral("Open mask|Open mask bitmap"));
  FileSaveBitmapItem = AddItem(File1, "FileSaveBitmapItem", QStringLiteral("&Save image"),
                               QStringLiteral("Save image|Save image to a file"));
  FileSaveMaskItem =
      AddItem(File1, "FileSaveMaskItem", QStringLiteral("Save markers as a bitmap"),
              QStringLiteral("Save mask|Save an image with new markers on an empty (white) "
                             "background"));
  N1 = File1->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  FileExitItem = AddItem(File1, "FileExitItem", QStringLiteral("E&xit"),
                         QStringLiteral("Exit|Exit application"));

  Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
  Help1->setObjectName(QStringLiteral("Help1"));
  SetMenuHint(Help1->menuAction(), QStringLiteral("Help topics"));
  HelpAboutItem =
      AddItem(Help1, "HelpAboutItem", QStringLiteral("&About..."),
              QStringLiteral("About|Displays program information, version number, and copyright"));

  AssignAccessKeys(MainMenu1);
  AssignAccessKeys(File1);
  AssignAccessKeys(Help1);

  // The shortcuts work wherever the focus is in the window, also before any picture is open.
  FileOpenItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  FileSaveBitmapItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  for (QAction* item : {FileOpenItem, FileSaveBitmapItem}) {
    item->setShortcutContext(Qt::WindowShortcut);
  }

  connect(FileOpenItem, &QAction::triggered, this, Guarded(this, &TForm1::FileOpen1Execute));
  connect(FileOpenMaskItem, &QAction::triggered, this,
          Guarded(this, &TForm1::FileOpenMaskItemClick));
  connect(FileSaveBitmapItem, &QAction::triggered, this,
          Guarded(this, &TForm1::FileSaveBitmap1Execute));
  connect(FileSaveMaskItem, &QAction::triggered, this,
          Guarded(this, &TForm1::FileSaveMaskItemClick));
  connect(FileExitItem, &QAction::triggered, this, Guarded(this, &TForm1::FileExit1Execute));
  connect(HelpAboutItem, &QAction::triggered, this, Guarded(this, &TForm1::HelpAbout1Execute));

  // The hint of a title highlighted for the keyboard lasts while the bar holds the keyboard.
  ReturnKeyboardWhenBarLetsGo(MainMenu1);
  menu_hints_ = new MenuHintDisplay(
      MainMenu1, [this](const QString& hint) { StatusBar1->SetPanelText(0, hint); }, this);
}

void TForm1::CreatePictureDialogs() {
  OpenPictureDialog = new TOpenPictureDialog(this);
  OpenPictureDialog->setObjectName(QStringLiteral("OpenPictureDialog"));
  OpenPictureDialog->SetTitle(QStringLiteral("Open image"));
  OpenPictureDialog->SetFilter(
      QStringLiteral("All files (*.*)|*.*|All supported formats (*.jpg;*.jpeg;*.bmp)|"
                     "*.jpg;*.jpeg;*.bmp|JPEG Image File (*.jpg)|*.jpg|JPEG Image File "
                     "(*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp"));
  OpenPictureDialog->SetFilterIndex(2);
  OpenPictureDialog->SetOptions(PictureDialog::ofHideReadOnly | PictureDialog::ofEnableSizing);

  SavePictureDialog = new TSavePictureDialog(this);
  SavePictureDialog->setObjectName(QStringLiteral("SavePictureDialog"));
  SavePictureDialog->SetTitle(QStringLiteral("Save image"));
  SavePictureDialog->SetFilter(
      QStringLiteral("Windows Bitmap (*.bmp)|*.bmp|JPEG Image File (*.jpg)|*.jpg|JPEG Image "
                     "File (*.jpeg)|*.jpeg"));
  SavePictureDialog->SetFilterIndex(1);
  SavePictureDialog->SetDefaultExt(QStringLiteral("bmp"));
  SavePictureDialog->SetOptions(PictureDialog::ofOverwritePrompt | PictureDialog::ofHideReadOnly |
                                PictureDialog::ofEnableSizing);
}

void TForm1::ApplyArtwork() {
  setWindowIcon(ApplicationIcon());
  ClearButton->setIcon(QIcon(QPixmap::fromImage(ClearAllGlyph())));
  ClearButton->setIconSize(QSize(18, 18));
}

// The file commands come with the picture and mask files; until then the items are present
// and do nothing.
void TForm1::HelpAbout1Execute() {
  if (AboutBox != nullptr) AboutBox->ShowModal();
}

}  // namespace tallyspot
