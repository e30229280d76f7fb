// Menu hints: the long part of the highlighted entry's hint, written out each time it changes.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>
#include <memory>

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
  QStringList written;
  std::unique_ptr<MenuHintDisplay> display;

  MenuFixture() {
    auto* layout = new QVBoxLayout(&window);
    layout->setMenuBar(bar);
    // The keyboard is somewhere in the window, as it always is in the program's.
    auto* field = new QLineEdit(&window);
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
