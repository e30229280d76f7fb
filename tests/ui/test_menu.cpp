// The main window's menu: items, access keys and shortcuts, hints in status panel 0, the
// commands behind the items, the picture dialogs as the window sets them up, and the artwork.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "ABOUT.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "Unit1.h"
#include "platform/PictureDialog.h"
#include "platform/PictureView.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"

using namespace tallyspot;

// Drives the main window's menu through key events, direct triggers and dialog runs, then compares
// captions, hints, signals and dialog settings with fixed expectations. QtTest calls init and
// cleanup around each test function and data row, so a test starts with a newly shown form_ and
// must leave no modal box open. Tests that open a dialog register an OnNextModal handler first,
// because the call that opens it does not come back until the dialog is answered. Menus open and
// close through events, hence the QTRY checks between key presses.
class MenuTest : public QObject, MainWindowFixture {
  Q_OBJECT

 private slots:
  // Runs once, before the first init, so the name is already set when a window is created.
  void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Tallyspot")); }
  void init() { ShowMainWindow(32, /*with_about_box=*/true); }
  void cleanup() { CloseMainWindow(); }

  void itemsInOrderWithKeysAndShortcuts() {
    QCOMPARE(form_->MainMenu1->objectName(), QString("MainMenu1"));
    QStringList bar;
    // The text keeps its ampersand, so comparing it checks the access key together with the
    // caption.
    for (const QAction* title : form_->MainMenu1->actions()) bar << title->text();
    QCOMPARE(bar, (QStringList{"&File", "&Help"}));

    struct Item {
      QAction* action;
      const char* caption;
      QKeySequence shortcut;
    };
    // An empty shortcut is an expectation too: an item that gains a key sequence fails the
    // comparison. N1 is the separator, hence its empty caption.
    const QList<Item> expected = {
        {form_->FileOpenItem, "&Open image", QKeySequence("Ctrl+O")},
        {form_->FileOpenMaskItem, "O&pen mask bitmap", {}},
        {form_->FileSaveBitmapItem, "&Save image", QKeySequence("Ctrl+S")},
        {form_->FileSaveMaskItem, "S&ave markers as a bitmap", {}},
        {form_->N1, "", {}},
        {form_->FileExitItem, "E&xit", {}},
    };
    const QList<QAction*> items = form_->File1->actions();
    // A failed QCOMPARE leaves the function, so the loop below cannot index expected past its end.
    QCOMPARE(items.size(), expected.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
      // Compares pointers, so the form's named member must be the very action at this position,
      // not one that merely looks like it.
      QCOMPARE(items[i], expected[i].action);
      QCOMPARE(items[i]->text(), QString(expected[i].caption));
      QCOMPARE(items[i]->shortcut(), expected[i].shortcut);
      QVERIFY(items[i]->isEnabled() && items[i]->isVisible());
    }
    QVERIFY(form_->N1->isSeparator());
    QCOMPARE(form_->Help1->actions(), QList<QAction*>{form_->HelpAboutItem});
    QCOMPARE(form_->HelpAboutItem->text(), QString("&About..."));
  }

  void hintsInPanelZeroWhileMovingThroughTheMenu() {
    StatusBar* bar = form_->StatusBar1;
    QCOMPARE(bar->PanelText(0), QString());
    QTest::keyClick(form_.get(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(form_->File1->isVisible());
    // Opening the menu by keyboard already makes its first item current, so the hint is there
    // before any arrow key is pressed.
    QCOMPARE(bar->PanelText(0), QString("Open image file"));
    // Four Down presses cover the five remaining entries, because the menu steps over the
    // separator: the press after the marker item lands on Exit.
    const QStringList walk = {"Open mask bitmap", "Save image to a file",
                              "Save an image with new markers on an empty (white) background",
                              "Exit application"};
    for (const QString& hint : walk) {
      QTest::keyClick(form_->File1, Qt::Key_Down);
      QCOMPARE(bar->PanelText(0), hint);
    }
    // The Exit item has no submenu, so Right moves on to the next title and opens Help with About
    // current.
    QTest::keyClick(form_->File1, Qt::Key_Right);
    QTRY_VERIFY(form_->Help1->isVisible());
    QCOMPARE(bar->PanelText(0),
             QString("Displays program information, version number, and copyright"));
    // Escape closes the menu and leaves its title highlighted on the bar; a second one leaves
    // the bar.
    QTest::keyClick(form_->Help1, Qt::Key_Escape);
    QTRY_VERIFY(!form_->Help1->isVisible());
    QCOMPARE(bar->PanelText(0), QString("Help topics"));
    QTest::keyClick(form_->MainMenu1, Qt::Key_Escape);
    QTRY_VERIFY(!form_->MainMenu1->hasFocus());
    QCOMPARE(bar->PanelText(0), QString());

    // Pointing at controls never fills it.
    QTest::mouseMove(form_->ClearButton);
    QTest::mouseMove(form_->SizeSpinEdit);
    QCOMPARE(bar->PanelText(0), QString());
  }

  void shortcutsWorkWhereverTheFocusIs_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    // The item column holds an object name, which the test looks up with findChild; renaming the
    // action breaks the row.
    QTest::addColumn<QString>("item");
    QTest::newRow("Ctrl+O in the view") << "view" << int(Qt::Key_O) << "FileOpenItem";
    QTest::newRow("Ctrl+O in the size field") << "size" << int(Qt::Key_O) << "FileOpenItem";
    QTest::newRow("Ctrl+S in the view") << "view" << int(Qt::Key_S) << "FileSaveBitmapItem";
    QTest::newRow("Ctrl+S in the size field") << "size" << int(Qt::Key_S) << "FileSaveBitmapItem";
  }
  void shortcutsWorkWhereverTheFocusIs() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, item);
    // The casts give both branches one common type, since the two controls are of different
    // classes.
    QWidget* target = focus == "view" ? static_cast<QWidget*>(form_->ScrollBox1)
                                      : static_cast<QWidget*>(form_->SizeSpinEdit);
    target->setFocus();
    // A compound control may hand the focus to an inner child, so either the target or a
    // descendant is accepted.
    QTRY_VERIFY(target->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == target);
    auto* action = form_->findChild<QAction*>(item);
    QSignalSpy triggered(action, &QAction::triggered);
    // The command asks for a file name; the user cancels.
    OnNextModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    // The key goes to the focused widget rather than the form, so the shortcut has to win over
    // that widget's own key handling.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::ControlModifier);
    // No waiting is needed: the dialog was opened and rejected inside keyClick. Exactly one signal
    // also rules out a doubled shortcut.
    QCOMPARE(triggered.count(), 1);
  }

  void accessKeysReachTheMaskItems_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("item");
    QTest::newRow("Alt+F, P") << int(Qt::Key_P) << "FileOpenMaskItem";
    QTest::newRow("Alt+F, A") << int(Qt::Key_A) << "FileSaveMaskItem";
  }
  void accessKeysReachTheMaskItems() {
    QFETCH(int, key);
    QFETCH(QString, item);
    QSignalSpy triggered(form_->findChild<QAction*>(item), &QAction::triggered);
    QTest::keyClick(form_.get(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(form_->File1->isVisible());
    // Registered once the menu is open but before the letter is sent, because that letter starts
    // the command.
    OnNextModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    // An open menu takes a bare letter as an access key, so P picks "O&pen mask bitmap" although O
    // belongs to the item above.
    QTest::keyClick(form_->File1, Qt::Key(key));
    QTRY_COMPARE(triggered.count(), 1);
    QTRY_VERIFY(!form_->File1->isVisible());
  }

  void aboutOpensModalOverTheWindow() {
    bool modal = false;
    bool main_blocked = false;
    // The handler stores its findings in locals, since a failed check inside a lambda would leave
    // the lambda and not the test.
    OnNextModal<TAboutBox>([&](TAboutBox* box) {
      modal = QApplication::activeModalWidget() == box && box->isModal();
      main_blocked = QApplication::activeModalWidget() != form_.get();
      QTest::mouseClick(box->OKButton, Qt::LeftButton);
    });
    QTest::keyClick(form_.get(), Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(form_->Help1->isVisible());
    QTest::keyClick(form_->Help1, Qt::Key_A);
    QTRY_VERIFY(modal);
    QVERIFY(main_blocked);
    // AboutBox is read after it was answered, so closing the box must hide it without destroying
    // it.
    QTRY_VERIFY(!AboutBox->isVisible());
    QVERIFY(form_->isEnabled());
  }

  void exitClosesTheWindow() {
    form_->FileExitItem->trigger();
    QTRY_VERIFY(!form_->isVisible());
  }

  void picturesDialogsAsDesigned() {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    // Holds copies of what the handler saw, for comparing after the dialog has closed. The
    // defaults -1 and nullptr match no expected value, so a handler that never ran is noticed.
    struct Seen {
      QString title;
      QStringList types;
      int type = -1;
      QString suffix;
      bool asks = false;
      bool save = false;
      QWidget* over = nullptr;
    };
    auto look = [](QFileDialog* d, Seen& seen) {
      seen.title = d->windowTitle();
      // This is the object name inside Qt's own file dialog; a native desktop dialog has no such
      // child, and the next line would then dereference null.
      auto* types = d->findChild<QComboBox*>("fileTypeCombo");
      for (int i = 0; i < types->count(); ++i) seen.types << types->itemText(i);
      seen.type = types->currentIndex();
      seen.suffix = d->defaultSuffix();
      // The option is negative, so its absence means that overwriting is confirmed.
      seen.asks = !d->testOption(QFileDialog::DontConfirmOverwrite);
      seen.save = d->acceptMode() == QFileDialog::AcceptSave;
      seen.over = d->parentWidget();
      // Must come last, as it ends the dialog; the cancel is also why Run is expected to return
      // false.
      d->reject();
    };
    Seen open;
    OnNextModal<QFileDialog>([&](QFileDialog* d) { look(d, open); });
    QVERIFY(!form_->OpenPictureDialog->Run());
    QCOMPARE(open.title, QString("Open image"));
    QCOMPARE(
        open.types,
        (QStringList{"All files (*.*)", "All supported formats (*.jpg;*.jpeg;*.bmp)",
                     "JPEG Image File (*.jpg)", "JPEG Image File (*.jpeg)", "Bitmaps (*.bmp)"}));
    // Index 1 is "All supported formats": the dialog preselects the second entry, not "All files".
    QCOMPARE(open.type, 1);
    QVERIFY(open.suffix.isEmpty());
    QVERIFY(!open.save);
    QCOMPARE(open.over, form_.get());

    Seen save;
    OnNextModal<QFileDialog>([&](QFileDialog* d) { look(d, save); });
    QVERIFY(!form_->SavePictureDialog->Run());
    QCOMPARE(save.title, QString("Save image"));
    QCOMPARE(save.types, (QStringList{"Windows Bitmap (*.bmp)", "JPEG Image File (*.jpg)",
                                      "JPEG Image File (*.jpeg)"}));
    QCOMPARE(save.type, 0);
    // Agrees with the preselected first type, so a name typed without an extension gets .bmp.
    QCOMPARE(save.suffix, QString("bmp"));
    QVERIFY(save.asks);
    QVERIFY(save.save);
    QCOMPARE(save.over, form_.get());
  }

  void clearButtonGlyphAndWindowIcon() {
    QVERIFY(!form_->ClearButton->icon().isNull());
    QCOMPARE(form_->ClearButton->iconSize(), QSize(18, 18));
    QCOMPARE(form_->ClearButton->text(), QString("Clear all"));
    QVERIFY(!form_->windowIcon().isNull());
    // Other sizes may be present as well; a 32 by 32 image must be among them.
    QVERIFY(form_->windowIcon().availableSizes().contains(QSize(32, 32)));
  }
};

QTEST_MAIN(MenuTest)
#include "test_menu.moc"
