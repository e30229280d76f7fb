// The automatic access keys of a menu.
#include <QAction>
#include <QMenu>
#include <QtTest>

#include "platform/MenuAccessKeys.h"

using tallyspot::AssignAccessKeys;
using tallyspot::MarkedAccessKey;

// Checks how access keys are handed out to menu captions, with captions and expected results as
// plain string lists. One table-driven test covers the list form of AssignAccessKeys and runs it
// twice to show that the result is stable. The others cover a caption appended later, the reading
// of a single mark, and the form that rewrites a QMenu's actions in place.
class MenuAccessKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void assignsKeys_data() {
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("expected");

    // O and S are marked already, so "Open mask bitmap" moves on to P and "Save markers as a
    // bitmap" to A.
    QTest::newRow("file menu") << QStringList{"&Open image", "Open mask bitmap",
                                              "&Save image", "Save markers as a bitmap",
                                              "-",           "E&xit"}
                               << QStringList{"&Open image", "O&pen mask bitmap",
                                              "&Save image", "S&ave markers as a bitmap",
                                              "-",           "E&xit"};
    QTest::newRow("menu bar") << QStringList{"&File", "&Help"} << QStringList{"&File", "&Help"};
    // Marks are gathered from the whole list first: "&Other" holds O although it comes second,
    // which pushes "Open" to P.
    QTest::newRow("marked keys are taken before automatic ones")
        << QStringList{"Open", "&Other"} << QStringList{"O&pen", "&Other"};
    // The later caption loses its mark and is keyed afresh: O is taken, so T is next.
    QTest::newRow("a key marked twice stays with the first caption")
        << QStringList{"&Open", "&Other"} << QStringList{"&Open", "O&ther"};
    QTest::newRow("marks are case-blind")
        << QStringList{"&save", "&Sort"} << QStringList{"&save", "S&ort"};
    // "alpha" takes A, so "Alps" falls through to L.
    QTest::newRow("digits and letters in menu order")
        << QStringList{"1st", "2nd", "alpha", "Alps"}
        << QStringList{"&1st", "&2nd", "&alpha", "A&lps"};
    // Both spellings of A count as one key, and the second caption has no other character to try.
    QTest::newRow("no free character leaves the caption without a key")
        << QStringList{"A", "a", "b"} << QStringList{"&A", "a", "&b"};
    QTest::newRow("characters outside the key set are never keys")
        << QStringList{QString::fromUtf8(u8"Файл"), QString::fromUtf8(u8"Ёж 2"), "x-y"}
        << QStringList{QString::fromUtf8(u8"Файл"), QString::fromUtf8(u8"Ёж &2"), "&x-y"};
    // The pair is stepped over whole, so the new mark lands on M and the literal ampersand
    // survives.
    QTest::newRow("a doubled ampersand is a literal, not a mark")
        << QStringList{"Fish && Chips", "&& more"} << QStringList{"&Fish && Chips", "&& &more"};
    // The first caption gets no second mark, which leaves D free for "Dash".
    QTest::newRow("a mark outside the key set is kept and takes nothing")
        << QStringList{"&-dash", "Dash"} << QStringList{"&-dash", "&Dash"};
    QTest::newRow("separators and empty captions are skipped")
        << QStringList{"-", "", "Go"} << QStringList{"-", "", "&Go"};
  }

  void assignsKeys() {
    QFETCH(QStringList, captions);
    QFETCH(QStringList, expected);
    const QStringList keyed = AssignAccessKeys(captions);
    QCOMPARE(keyed, expected);
    // Applying the rule again, as when a caption is added later, changes nothing already keyed.
    QCOMPARE(AssignAccessKeys(keyed), keyed);
  }

  void captionAddedLaterGetsAKeyByTheSameRule() {
    QStringList captions = AssignAccessKeys({"&Open image", "Open mask bitmap", "&Save image"});
    captions.append("Print");
    // O, P and S are in use by then, so "Print" gets R, its second letter.
    QCOMPARE(AssignAccessKeys(captions),
             (QStringList{"&Open image", "O&pen mask bitmap", "&Save image", "P&rint"}));
  }

  void markedKey() {
    // The key comes back in upper case whatever the caption's spelling; a null QChar means that
    // there is none.
    QCOMPARE(MarkedAccessKey("E&xit"), QChar('X'));
    QCOMPARE(MarkedAccessKey("Fish && Chips"), QChar());
    QCOMPARE(MarkedAccessKey("Trailing &"), QChar());
  }

  void appliesToTheActionsOfAMenu() {
    QMenu menu;
    QAction* open = menu.addAction("&Open image");
    QAction* mask = menu.addAction("Open mask bitmap");
    QAction* separator = menu.addSeparator();
    QAction* exit = menu.addAction("Exit");
    AssignAccessKeys(&menu);
    QCOMPARE(open->text(), QString("&Open image"));
    QCOMPARE(mask->text(), QString("O&pen mask bitmap"));
    QVERIFY(separator->text().isEmpty());
    // E is free here, as the earlier items hold O and P, so Exit is keyed on its first letter and
    // not on X.
    QCOMPARE(exit->text(), QString("&Exit"));
  }
};

QTEST_MAIN(MenuAccessKeysTest)
#include "test_menu_access_keys.moc"
