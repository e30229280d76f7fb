// The about box: its text byte for byte, its layout, and how it opens, keeps its place and
// focus, and closes.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>
#include <array>

#include "ABOUT.h"
#include "EmbeddedFonts.h"
#include "ModalDriver.h"
#include "platform/WindowPlacement.h"

using tallyspot::TAboutBox;

namespace {

// The lines as UTF-8 bytes, written out independently of the source file's encoding.
const std::array<const char*, 14> kExpectedLines = {
    "Tallyspot 1.1g, \xd0\xb2\xd0\xb5\xd1\x80\xd1\x81\xd0\xb8\xd1\x8f \xd0\xbe\xd1\x82 18.03.2011",
    nullptr,  // the author credit, ours
    "",
    "\xd0\x9b\xd0\xb5\xd0\xb2\xd0\xb0\xd1\x8f \xd0\xba\xd0\xbd\xd0\xbe\xd0\xbf\xd0\xba\xd0\xb0 "
    "\xd0\xbc\xd1\x8b\xd1\x88\xd0\xb8 \xd0\xbd\xd0\xb0 "
    "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb8\xd0\xbd\xd0\xba\xd0\xb5 - "
    "\xd1\x83\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xba\xd0\xb0 "
    "\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbe\xd0\xb9 ",
    "\xd0\xbc\xd0\xb5\xd1\x82\xd0\xba\xd0\xb8",
    "",
    "\xd0\x9f\xd1\x80\xd0\xb0\xd0\xb2\xd0\xb0\xd1\x8f "
    "\xd0\xba\xd0\xbd\xd0\xbe\xd0\xbf\xd0\xba\xd0\xb0 \xd0\xbc\xd1\x8b\xd1\x88\xd0\xb8 "
    "\xd0\xbd\xd0\xb0 \xd1\x81\xd0\xb2\xd0\xbe\xd0\xb1\xd0\xbe\xd0\xb4\xd0\xbd\xd0\xbe\xd0\xbc "
    "\xd0\xbc\xd0\xb5\xd1\x81\xd1\x82\xd0\xb5 - "
    "\xd1\x81\xd1\x82\xd0\xb8\xd1\x80\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5 ",
    "\xd0\xbf\xd0\xbe\xd1\x81\xd0\xbb\xd0\xb5\xd0\xb4\xd0\xbd\xd0\xb5\xd0\xb9 "
    "\xd0\xbc\xd0\xb5\xd1\x82\xd0\xba\xd0\xb8",
    "",
    "\xd0\x9f\xd1\x80\xd0\xb0\xd0\xb2\xd0\xb0\xd1\x8f "
    "\xd0\xba\xd0\xbd\xd0\xbe\xd0\xbf\xd0\xba\xd0\xb0 \xd0\xbc\xd1\x8b\xd1\x88\xd0\xb8 "
    "\xd0\xbd\xd0\xb0 \xd1\x82\xd0\xbe\xd1\x87\xd0\xba\xd0\xb5 - "
    "\xd1\x81\xd1\x82\xd0\xb8\xd1\x80\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5 "
    "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd0\xbe\xd0\xb9 ",
    "\xd0\xbc\xd0\xb5\xd1\x82\xd0\xba\xd0\xb8",
    "",
    "\xd0\x9a\xd1\x80\xd0\xbe\xd0\xbc\xd0\xb5 \xd1\x82\xd0\xbe\xd0\xb3\xd0\xbe, "
    "\xd0\xbc\xd0\xb5\xd1\x82\xd0\xba\xd0\xb8 \xd0\xbc\xd0\xbe\xd0\xb6\xd0\xbd\xd0\xbe "
    "\xc2\xab\xd1\x82\xd0\xb0\xd1\x81\xd0\xba\xd0\xb0\xd1\x82\xd1\x8c\xc2\xbb \xd0\xbf\xd0\xbe "
    "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb8\xd0\xbd\xd0\xba\xd0\xb5 \xd1\x81 ",
    "\xd0\xbf\xd0\xbe\xd0\xbc\xd0\xbe\xd1\x89\xd1\x8c\xd1\x8e \xd0\xbc\xd1\x8b\xd1\x88\xd0\xb8",
};

// What happened while the box was open.
struct Outcome {
  // Neither of the results the rows expect, 1 and 2, so an outcome that was never filled in cannot
  // pass for one.
  int result = -1;
  bool open_after_keys = false;
  // Stays empty when the keys have closed the box, since no focus is read then.
  QString focus_after_keys;
};

}  // namespace

// The tests that open the box modally arm OnNextModal first and then call ShowModal, which blocks;
// the rest show the box without blocking, only read it, or check the placement functions on plain
// rectangles.
class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void textByteForByte() {
    TAboutBox box;
    const QList<QByteArray> lines = box.Memo1->toPlainText().toUtf8().split('\n');
    // A failed comparison returns from the test here, so the loop below never indexes past the end
    // of a shorter list.
    QCOMPARE(lines.size(), qsizetype(14));
    for (int i = 0; i < 14; ++i) {
      // A null entry marks the one line whose wording is not fixed here; an empty string, by
      // contrast, demands an empty line.
      if (kExpectedLines[i] == nullptr) {
        QVERIFY(!lines[i].isEmpty());  // one line naming the authors
        continue;
      }
      // Trailing spaces count: several expected lines end in one.
      QCOMPARE(lines[i], QByteArray(kExpectedLines[i]));
    }
  }

  void designedLayout() {
    TAboutBox box;
    QCOMPARE(box.windowTitle(), QString("About"));
    QCOMPARE(box.size(), QSize(298, 258));
    // Equal limits mean that the box cannot be resized.
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QVERIFY(!(box.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(box.OKButton->geometry(), QRect(120, 218, 65, 33));
    QCOMPARE(box.OKButton->text(), QString("OK"));
    QVERIFY(box.OKButton->isDefault());
    // The memo ends at y = 8 + 201 = 209, which leaves 9 pixels above the button at 218; the
    // button ends at 251 of the box's 258.
    QCOMPARE(box.Memo1->geometry(), QRect(8, 8, 281, 201));
    QVERIFY(box.Memo1->isReadOnly());
    QCOMPARE(box.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // fontInfo() tells the family actually found, so a substituted face fails here even if the
    // right one was asked for.
    QCOMPARE(box.Memo1->fontInfo().family(), tallyspot::kCondensedFontFamily);
    QCOMPARE(box.OKButton->font(), box.Memo1->font());
  }

  // Each of the fourteen lines stands on one line of the memo, as written; none wraps.
  void eachLineOnOneLineOfTheMemo() {
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QTextDocument* text = box.Memo1->document();
    QCOMPARE(text->blockCount(), 14);
    for (QTextBlock line = text->begin(); line.isValid(); line = line.next()) {
      // The memo lays its lines out when they are first asked for.
      text->documentLayout()->blockBoundingRect(line);
      // A block not yet laid out reports 0 lines, so the test asks for exactly 1; an empty line of
      // text counts as 1 too.
      QVERIFY2(line.layout()->lineCount() == 1, qPrintable(QString("wraps into %1 lines: \"%2\"")
                                                               .arg(line.layout()->lineCount())
                                                               .arg(line.text())));
    }
  }

  // The result column is the answer after the whole run. Where the keys leave the box open, the
  // test then clicks OK, which is why the Esc row also expects 1.
  void keysAndCloseBox_data() {
    QTest::addColumn<QList<int>>("keys");  // pressed where the focus is
    QTest::addColumn<bool>("useCloseBox");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("openAfterKeys");
    QTest::addColumn<QString>("focusAfterKeys");
    QTest::newRow("Enter on OK") << QList<int>{Qt::Key_Return} << false << 1 << false << "";
    QTest::newRow("Space on OK") << QList<int>{Qt::Key_Space} << false << 1 << false << "";
    QTest::newRow("Esc does not close")
        << QList<int>{Qt::Key_Escape} << false << 1 << true << "OKButton";
    // Tab first moves the focus from OK into the memo; both Enter keys, main and keypad, must then
    // leave the default button unpressed.
    QTest::newRow("Enter in the text does nothing")
        << QList<int>{Qt::Key_Tab, Qt::Key_Return, Qt::Key_Enter} << false << 1 << true << "Memo1";
    QTest::newRow("Tab goes back from the text")
        << QList<int>{Qt::Key_Tab, Qt::Key_Tab} << false << 1 << true << "OKButton";
    // No keys are sent, so openAfterKeys says nothing in this row; the test allows for that
    // through useCloseBox.
    QTest::newRow("close box answers cancel") << QList<int>{} << true << 2 << false << "";
  }
  void keysAndCloseBox() {
    QFETCH(QList<int>, keys);
    QFETCH(bool, useCloseBox);
    QFETCH(int, result);
    QFETCH(bool, openAfterKeys);
    QFETCH(QString, focusAfterKeys);
    QWidget main;
    main.show();
    TAboutBox box(&main);
    const QString text = box.Memo1->toPlainText();
    Outcome outcome;
    // Armed before ShowModal because that call blocks. The action runs inside its event loop, so
    // the captured locals are still alive. A failed QVERIFY leaves only the action; OnNextModal
    // then rejects the open box after its limit, and ShowModal returns.
    OnNextModal<TAboutBox>([&](TAboutBox* open) {
      QVERIFY(QTest::qWaitForWindowActive(open));
      // The focus is looked up anew for each key, so a key after Tab goes to the newly focused
      // widget. A key that closes the box has to be the last in its row.
      for (int key : keys) QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
      outcome.open_after_keys = open->isVisible();
      if (!open->isVisible()) return;
      outcome.focus_after_keys = QApplication::focusWidget()->objectName();
      if (useCloseBox) {
        open->close();
      } else {
        QTest::mouseClick(open->OKButton, Qt::LeftButton);
      }
    });
    outcome.result = box.ShowModal();
    QCOMPARE(outcome.result, result);
    // In the close box row this is false || true: the box was still open when the action looked,
    // just before closing it.
    QCOMPARE(outcome.open_after_keys, openAfterKeys || useCloseBox);
    // The close box row is left out, as it gives no focus to expect.
    if (openAfterKeys) QCOMPARE(outcome.focus_after_keys, focusAfterKeys);
    // Shows that Tab and Enter inside the memo inserted nothing.
    QCOMPARE(box.Memo1->toPlainText(), text);
    QVERIFY(!box.isVisible());
  }

  void opensCentredThenWhereItWasLeftWithItsFocus() {
    QWidget main;
    main.show();
    TAboutBox box(&main);
    QPoint first_place;
    OnNextModal<TAboutBox>([&](TAboutBox* open) {
      // Taken before the move below, so it is the place the box chose for itself.
      first_place = open->pos();
      QVERIFY(QTest::qWaitForWindowActive(open));
      QCOMPARE(QApplication::focusWidget(), open->OKButton);
      open->move(40, 50);
      QTest::keyClick(open->OKButton, Qt::Key_Tab);  // into the text
      open->close();
    });
    box.ShowModal();
    const QRect screen = main.screen()->geometry();
    // The whole screen is the measure, not the area free of panels, and the box counts with its
    // frame, as pos() does.
    QCOMPARE(first_place, tallyspot::CentredOn(screen, box.frameGeometry().size()));

    QPoint second_place;
    QWidget* focus = nullptr;
    // The same box object is opened again, so its place and focus must outlast the close.
    OnNextModal<TAboutBox>([&](TAboutBox* open) {
      QVERIFY(QTest::qWaitForWindowActive(open));
      second_place = open->pos();
      // Read only once the box is active, because the application has no focus widget in a window
      // that is not.
      focus = QApplication::focusWidget();
      open->close();
    });
    box.ShowModal();
    QCOMPARE(second_place, QPoint(40, 50));
    QCOMPARE(focus, box.Memo1);
  }

  void textCanBeCopiedNotChanged() {
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.Memo1->setFocus();
    // Typing and Delete come before the copy, so an edit that got through would show in both
    // comparisons below.
    QTest::keyClicks(box.Memo1, "typed");
    QTest::keyClick(box.Memo1, Qt::Key_Delete);
    QTest::keyClick(box.Memo1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box.Memo1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(box.Memo1->toPlainText(), tallyspot::AboutBoxText());
    QCOMPARE(QGuiApplication::clipboard()->text(), tallyspot::AboutBoxText());
  }

  void placeOnAnotherMonitor_data() {
    QTest::addColumn<QRect>("monitor");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QPoint>("centred");
    // (1280 - 306) / 2 = 487 and (1024 - 290) / 2 = 367.
    QTest::newRow("primary") << QRect(0, 0, 1280, 1024) << QSize(306, 290) << QPoint(487, 367);
    // The monitor's own origin is added: 1280 + (1920 - 306) / 2 = 2087.
    QTest::newRow("second monitor")
        << QRect(1280, 0, 1920, 1080) << QSize(306, 290) << QPoint(2087, 395);
    // Plain centring would give (-53, -45); the top left corner is held on the monitor instead.
    QTest::newRow("box larger than the monitor")
        << QRect(0, 0, 200, 200) << QSize(306, 290) << QPoint(0, 0);
  }
  void placeOnAnotherMonitor() {
    QFETCH(QRect, monitor);
    QFETCH(QSize, box);
    QFETCH(QPoint, centred);
    QCOMPARE(tallyspot::CentredOn(monitor, box), centred);
  }

  // The offset from the old monitor's corner is kept where the box fits: 1380 - 1280 = 100.
  void carriedToTheMainWindowsMonitor_data() {
    QTest::addColumn<QPoint>("last");
    QTest::addColumn<QPoint>("expected");
    // From a 1920 x 1080 monitor at (1280, 0) to a 1280 x 1024 one at (0, 0); box 306 x 290.
    QTest::newRow("same offset") << QPoint(1380, 100) << QPoint(100, 100);
    // The offset (1700, 900) would put the box past the right and bottom edges, so it is held at
    // 1280 - 306 = 974 and 1024 - 290 = 734.
    QTest::newRow("moved left and up to stay on the monitor")
        << QPoint(2980, 900) << QPoint(974, 734);
  }
  void carriedToTheMainWindowsMonitor() {
    QFETCH(QPoint, last);
    QFETCH(QPoint, expected);
    // Both monitors are passed as rectangles, so the test needs no second screen.
    QCOMPARE(tallyspot::CarriedOver(last, QSize(306, 290), QRect(1280, 0, 1920, 1080),
                                    QRect(0, 0, 1280, 1024)),
             expected);
  }
};

// Supplies a main() that creates the QApplication the widgets need and runs the private slots; the
// moc include below is needed because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(AboutBoxTest)
#include "test_about_box.moc"
