// The menu bar stays in the window on a desktop that exports menus to a global menu bar. Run on
// the X11 platform with GNOME's platform theme, on a session bus of its own where this test
// holds the global menu registrar's name: there Qt moves a menu bar out of its window unless
// told otherwise.
#include <QDBusConnection>
#include <QMainWindow>
#include <QMenuBar>
#include <QtTest>

#include "Unit1.h"

class GlobalMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "no session bus");
    QVERIFY(bus.registerService(QStringLiteral("com.canonical.AppMenu.Registrar")));
  }

  void aMenuBarLeftToTheDesktopIsExported() {
    // Without this the test below could not tell a kept menu bar from a desktop that exports
    // none.
    QMainWindow window;
    auto* bar = new QMenuBar(&window);
    window.setMenuBar(bar);
    bar->addMenu(QStringLiteral("&File"));
    QVERIFY(bar->isNativeMenuBar());
  }

  void theWindowKeepsItsMenuBar() {
    tallyspot::TForm1 form(24);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.MainMenu1->isNativeMenuBar());
    QVERIFY(form.MainMenu1->isVisible());
    const QRect bar = form.MainMenu1->geometry();
    QCOMPARE(bar.topLeft(), QPoint(0, 0));
    QVERIFY(bar.height() > 0);
    QCOMPARE(form.centralWidget()->y(), bar.height());
  }
};

QTEST_MAIN(GlobalMenuTest)
#include "test_global_menu.moc"
