// Menu hints: the long part of the highlighted entry's hint, written out each time it changes.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>
#include <memory>

#include "platform/MenuBarKeyboard.h"
#include "platform/MenuHints.h"

using tallyspot::LongHint;
using tallyspot::MenuHintDisplay;
using tallyspot::SetMenuHint;

namespace {

// A window with a menu bar of two menus, one of them with a separator and two neighbours whose
// long hints are equal, and the list of texts the display wrote.
struct MenuFixture {
  QWidget window;
  QMenuBar* bar = new QMenuBar(&window);
  QMenu* file = nullptr;
  QMenu* help = nullptr;
  QAction* open = nullptr;
  QAction* same_a = nullptr;
  QAction* same_b = nullptr;
  QAction* separator = nullptr;
  QAction* exit = nullptr;
  QAction* about = nullptr;
  QLineEdit* field = nullptr;
  QStringList written;
  std::unique_ptr<MenuHintDisplay> display;

  MenuFixture() {
    auto* layout = new QVBoxLayout(&window);
    layout->setMenuBar(bar);
    // The keyboard is somewhere in the window, as it always is in the program's.
    field = new QLineEdit(&window);
    layout->addWidget(field);
    field->setFocus();
    file = bar->addMenu("&File");
    SetMenuHint(file->menuAction(), "File related commands");
    open = file->addAction("&Open image");
    SetMenuHint(open, "Open image|Open image file");
    same_a = file->addAction("&Twin one");
    SetMenuHint(same_a, "One|Same text");
    same_b = file->addAction("T&win two");
    SetMenuHint(same_b, "Two|Same text");
    separator = file->addSeparator();
    exit = file->addAction("E&xit");
    SetMenuHint(exit, "Exit|Exit application");
    help = bar->addMenu("&Help");
    SetMenuHint(help->menuAction(), "Help topics");
    about = help->addAction("&About...");
    SetMenuHint(about, "About");  // a hint without "|" shows whole
    tallyspot::ReturnKeyboardWhenBarLetsGo(bar);
    display = std::make_unique<MenuHintDisplay>(
        bar, [this](const QString& text) { written.append(text); });
    window.resize(400, 300);
    window.show();
    window.activateWindow();
  }
};

}  // namespace

class MenuHintsTest : public QObject {
  Q_OBJECT

 private slots:
  void longHint_data() {
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short and long") << "Open image|Open image file"
                                    << "Open image file";
    QTest::newRow("one text") << "File related commands"
                              << "File related commands";
    QTest::newRow("split at the first bar") << "a|b|c"
                                            << "b|c";
    QTest::newRow("empty long part") << "Short|"
                                     << "";
    QTest::newRow("no hint") << ""
                             << "";
  }
  void longHint() {
    QFETCH(QString, hint);
    QFETCH(QString, shown);
    QCOMPARE(LongHint(hint), shown);
  }

  void keyboardWalkThroughTheMenus() {
    MenuFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));

    QTest::keyClick(&f.window, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(f.file->isVisible());
    // Opening shows the title's hint, then the first item is highlighted.
    QCOMPARE(f.written, (QStringList{"File related commands", "Open image file"}));

    QTest::keyClick(f.file, Qt::Key_Down);
    QCOMPARE(f.display->ApplicationHint(), QString("Same text"));
    const qsizetype writes = f.written.size();
    QTest::keyClick(f.file, Qt::Key_Down);  // another item with the same long hint
    QCOMPARE(f.file->activeAction(), f.same_b);
    QCOMPARE(f.written.size(), writes);  // no change of value, no write

    QTest::keyClick(f.file, Qt::Key_Down);  // the keyboard passes over the separator
    QCOMPARE(f.file->activeAction(), f.exit);
    QCOMPARE(f.written.last(), QString("Exit application"));

    QTest::keyClick(f.file, Qt::Key_Right);  // on to the Help menu
    QTRY_VERIFY(f.help->isVisible());
    QCOMPARE(f.written.last(), QString("About"));
    QVERIFY(f.written.contains("Help topics"));

    // Escape closes the menu and leaves its title highlighted on the bar; a second one leaves
    // the bar.
    QTest::keyClick(f.help, Qt::Key_Escape);
    QTRY_VERIFY(!f.help->isVisible());
    QCOMPARE(f.display->ApplicationHint(), QString("Help topics"));
    QTest::keyClick(f.bar, Qt::Key_Escape);
    QTRY_VERIFY(!f.bar->hasFocus());
    QCOMPARE(f.display->ApplicationHint(), QString());
    QCOMPARE(f.written.last(), QString());
  }

  // Alt alone puts the bar in keyboard mode with the first title highlighted and no menu open;
  // the highlighted title shows its hint until the mode ends. The pointer over the titles,
  // with no menu open, shows nothing.
  void keyboardModeShowsTheHighlightedTitle() {
    MenuFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QTest::mouseMove(f.bar, f.bar->actionGeometry(f.help->menuAction()).center());
    QCOMPARE(f.display->ApplicationHint(), QString());

    QTest::keyClick(&f.window, Qt::Key_Alt);
    QTRY_VERIFY(f.bar->hasFocus());
    QVERIFY(!f.file->isVisible());
    QCOMPARE(f.display->ApplicationHint(), QString("File related commands"));
    QTest::keyClick(f.bar, Qt::Key_Right);
    QCOMPARE(f.bar->activeAction(), f.help->menuAction());
    QCOMPARE(f.display->ApplicationHint(), QString("Help topics"));
    QTest::keyClick(f.bar, Qt::Key_Left);
    QCOMPARE(f.display->ApplicationHint(), QString("File related commands"));

    QTest::keyClick(f.bar, Qt::Key_Escape);
    QTRY_VERIFY(!f.bar->hasFocus());
    QCOMPARE(f.display->ApplicationHint(), QString());
    QCOMPARE(f.written,
             (QStringList{"File related commands", "Help topics", "File related commands", ""}));
  }

  // The second Escape makes the bar let go of its title: the hint goes at once, and the keyboard
  // goes back to the field. On a real X server a window may be activated only once its menu
  // has closed: a click on a title of a window that is not active opens the menu before the
  // window's activation arrives, and the menu's hold on the keyboard keeps it back until the
  // menu closes. The bar then begins its keyboard mode with nothing focused in the program.
  void hintGoesWhenTheBarLetsGo_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("hints");  // the application hint after each step
    const QStringList keys = {"Alt+F", "Escape", "Escape again", "Alt+F",
                              "Right", "Escape", "Escape again"};
    const QStringList hints = {"Open image file", "File related commands", "", "Open image file",
                               "About",           "Help topics",           ""};
    QTest::newRow("window active")
        << true << QStringList{"click File", "Escape", "Escape again"} + keys
        << QStringList{"File related commands", "File related commands", ""} + hints;
    QTest::newRow("window activated once its menu has closed")
        << false << QStringList{"click File", "Escape", "activate", "Escape again"} + keys
        << QStringList{"File related commands", "", "File related commands", ""} + hints;
  }
  void hintGoesWhenTheBarLetsGo() {
    QFETCH(bool, active);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, hints);
    MenuFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QWidget elsewhere;  // another window, with nothing to focus
    if (!active) {
      elsewhere.resize(100, 100);
      elsewhere.show();
      elsewhere.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    }
    for (qsizetype i = 0; i < steps.size(); ++i) {
      const QString& step = steps[i];
      QWidget* target = QApplication::activePopupWidget();
      if (target == nullptr) target = QApplication::focusWidget();
      if (target == nullptr) target = &f.window;
      if (step == "click File") {
        QTest::mouseClick(f.bar, Qt::LeftButton, {},
                          f.bar->actionGeometry(f.file->menuAction()).center());
        QTRY_VERIFY(f.file->isVisible());
      } else if (step == "activate") {
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
      } else if (step == "Alt+F") {
        QTest::keyClick(target, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(f.file->isVisible());
      } else if (step == "Right") {
        QTest::keyClick(target, Qt::Key_Right);
        QTRY_VERIFY(f.help->isVisible());
      } else {
        QTest::keyClick(target, Qt::Key_Escape);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
      }
      QTRY_COMPARE(f.display->ApplicationHint(), hints[i]);
      if (step == "Escape again") {
        QCOMPARE(f.bar->activeAction(), nullptr);
        QVERIFY(f.field->hasFocus());
      }
    }
  }

  void pointerOnTheSeparatorEmptiesTheHint() {
    MenuFixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.file->popup(f.window.mapToGlobal(QPoint(10, 30)));
    QTRY_VERIFY(f.file->isVisible());
    QCOMPARE(f.display->ApplicationHint(), QString("File related commands"));

    QTest::mouseMove(f.file, f.file->actionGeometry(f.exit).center());
    QTRY_COMPARE(f.display->ApplicationHint(), QString("Exit application"));
    QTest::mouseMove(f.file, f.file->actionGeometry(f.separator).center());
    QTRY_COMPARE(f.display->ApplicationHint(), QString());
    QTest::mouseMove(f.file, f.file->actionGeometry(f.open).center());
    QTRY_COMPARE(f.display->ApplicationHint(), QString("Open image file"));

    QTest::mouseClick(f.file, Qt::LeftButton, {}, f.file->actionGeometry(f.open).center());
    QTRY_VERIFY(!f.file->isVisible());
    QCOMPARE(f.written.last(), QString());
  }

  void menusOutsideTheBarShowNothing() {
    MenuFixture f;
    QMenu context;
    QAction* item = context.addAction("Copy");
    SetMenuHint(item, "Copy|Copies the selection");
    context.popup(f.window.mapToGlobal(QPoint(10, 30)));
    QTRY_VERIFY(context.isVisible());
    context.setActiveAction(item);
    QVERIFY(f.written.isEmpty());
    context.close();
  }
};

QTEST_MAIN(MenuHintsTest)
#include "test_menu_hints.moc"
