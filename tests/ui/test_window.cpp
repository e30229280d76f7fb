// The main window as it opens: its layout at the designed size and after resizing, the
// caption and the title rule, the focus and the class buttons, the error box text, and exit.
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <memory>

#include "MainWindowFixture.h"
#include "Unit1.h"
#include "app/AppTitle.h"
#include "platform/ErrorBox.h"
#include "platform/PictureView.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"

using namespace tallyspot;

// Drives a real main window through Qt Test and checks what it shows: geometry, painted pixels,
// captions, focus, button state and exit. Qt Test runs init() before and cleanup() after every
// test function and every data row, so a test may resize the window, move the focus or add markers
// without affecting the next one. A function ending in _data fills the table that the function of
// the same name reads with QFETCH, one row per run. The tests reach the window through form_,
// which comes from the fixture base class. Two tables need no window contents at all: they feed
// paths and messages straight to free functions.
class WindowTest : public QObject, MainWindowFixture {
  Q_OBJECT

 private slots:
  // Runs once, ahead of the first init(), so the name is already set when a window opens. Without
  // it Qt falls back to the name of the test executable, while the caption test expects
  // "Tallyspot".
  void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Tallyspot")); }
  void init() { ShowMainWindow(); }
  void cleanup() { CloseMainWindow(); }

  void controlsStandWhereDesigned_data();
  void controlsStandWhereDesigned();
  void regionsFillTheClientArea();
  void counterLabelsStandLeftOfTheirFields();
  void counterLabelsAreDrawnInTheirClassColours_data();
  void counterLabelsAreDrawnInTheirClassColours();
  void statusPanelsFollowTheWindowWidth_data();
  void statusPanelsFollowTheWindowWidth();
  void startsEmptyWithRSelectedAndSize20();
  void captionNamesTheTitle();
  void titleRule_data();
  void titleRule();
  void focusStartsOnTheViewAndTabVisitsOnlyViewAndSizeField();
  void tabGoesOnFromWhereTheFocusIsInTheDesignedOrder_data();
  void tabGoesOnFromWhereTheFocusIsInTheDesignedOrder();
  void classButtonsFormOneExclusiveGroupThatNeverTakesFocus();
  void counterFieldsAreSelectableButReadOnly();
  void errorBoxFullStopRule_data();
  void errorBoxFullStopRule();
  void closingTheWindowEndsTheProgramWithoutAsking();

 private:
  template <typename T>
  T* Find(const char* name) {
    return form_->findChild<T*>(QString::fromLatin1(name));
  }
};

void WindowTest::controlsStandWhereDesigned_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::newRow("Label2") << "Label2" << QRect(8, 16, 0, 0);
  // The counters repeat every 48 pixels. Each is 25 wide, which leaves 23 pixels before the next
  // one (72 + 25 = 97, next at 120) for the class letter that stands left of the field.
  QTest::newRow("CounterR") << "CounterR" << QRect(72, 8, 25, 21);
  QTest::newRow("CounterG") << "CounterG" << QRect(120, 8, 25, 21);
  QTest::newRow("CounterB") << "CounterB" << QRect(168, 8, 25, 21);
  QTest::newRow("CounterK") << "CounterK" << QRect(216, 8, 25, 21);
  // The class buttons are 23 wide and repeat every 24 pixels, so one pixel separates neighbours:
  // the first covers 264 to 286 and the next starts at 288.
  QTest::newRow("SpeedButtonR") << "SpeedButtonR" << QRect(264, 8, 23, 22);
  QTest::newRow("SpeedButtonG") << "SpeedButtonG" << QRect(288, 8, 23, 22);
  QTest::newRow("SpeedButtonB") << "SpeedButtonB" << QRect(312, 8, 23, 22);
  QTest::newRow("SpeedButtonK") << "SpeedButtonK" << QRect(336, 8, 23, 22);
  QTest::newRow("ClearButton") << "ClearButton" << QRect(376, 8, 81, 25);
  QTest::newRow("Label1") << "Label1" << QRect(504, 16, 0, 0);
  QTest::newRow("SizeSpinEdit") << "SizeSpinEdit" << QRect(552, 8, 65, 26);
}

// Positions are relative to the tool panel; labels size themselves, so only their corner is
// fixed (a zero size in the table).
void WindowTest::controlsStandWhereDesigned() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  // The lookup goes by object name, so renaming a control's objectName breaks its row even if
  // nothing moves on screen. QVERIFY returns from the function on null, which keeps the lines
  // below from dereferencing it.
  auto* widget = form_->findChild<QWidget*>(name);
  QVERIFY(widget);
  // geometry() and pos() are relative to the direct parent, so the table's coordinates only mean
  // panel positions if this holds.
  QCOMPARE(widget->parentWidget(), form_->Panel1);
  if (geometry.size().isEmpty()) {
    QCOMPARE(widget->pos(), geometry.topLeft());
  } else {
    QCOMPARE(widget->geometry(), geometry);
  }
  // Every control lies within the panel and ends before the next one starts.
  QVERIFY(widget->geometry().right() < form_->Panel1->width());
}

void WindowTest::regionsFillTheClientArea() {
  QWidget* client = form_->centralWidget();
  // The three regions stack without gap or overlap: 41 + 393 + 19 = 453, and each starts where the
  // one above ends (0, 41, 434).
  QCOMPARE(client->size(), QSize(634, 453));
  QCOMPARE(form_->Panel1->geometry(), QRect(0, 0, 634, 41));
  QCOMPARE(form_->ScrollBox1->geometry(), QRect(0, 41, 634, 393));
  QCOMPARE(form_->StatusBar1->geometry(), QRect(0, 434, 634, 19));
  // The labels fit between their neighbours.
  QVERIFY(form_->Label1->geometry().right() < form_->SizeSpinEdit->x());
  QVERIFY(form_->Label2->geometry().right() < form_->CounterLabels[0]->x());
  // The empty picture control fits the view: no scroll bars.
  QCOMPARE(form_->Image1->Width(), 625);
  QCOMPARE(form_->Image1->Height(), 385);
  QVERIFY(!form_->ScrollBox1->horizontalScrollBar()->isVisible());
  QVERIFY(!form_->ScrollBox1->verticalScrollBar()->isVisible());
}

void WindowTest::counterLabelsStandLeftOfTheirFields() {
  // The position of a letter here is the index used for CounterLabels, Counters and SpeedButtons
  // alike; reordering one means reordering all of them.
  const char* letters = "RGBK";
  for (int k = 0; k < kClassCount; ++k) {
    QLabel* label = form_->CounterLabels[static_cast<std::size_t>(k)];
    QLineEdit* field = form_->Counters[static_cast<std::size_t>(k)];
    QCOMPARE(label->text(), QString(QChar::fromLatin1(letters[k])));
    // Three pixels stay free between letter and field. A label 8 wide beside the field at x 72
    // would stand at 72 - 8 - 3 = 61.
    QCOMPARE(label->x(), field->x() - label->width() - 3);
    // Centred on the field, with an odd difference rounded down: a label 16 high beside a field at
    // y 8 and 21 high gives 8 + 5 / 2 = 10.
    QCOMPARE(label->y(), field->y() + (field->height() - label->height()) / 2);
  }
  const QColor red = form_->CounterLabels[0]->palette().color(QPalette::WindowText);
  QCOMPARE(red, QColor(255, 0, 0));
  QCOMPARE(form_->CounterLabels[1]->palette().color(QPalette::WindowText), QColor(0, 128, 0));
}

void WindowTest::counterLabelsAreDrawnInTheirClassColours_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<QColor>("colour");
  QTest::newRow("R in red") << 0 << QColor(255, 0, 0);
  QTest::newRow("G in green at half intensity") << 1 << QColor(0, 128, 0);
  QTest::newRow("B in blue") << 2 << QColor(0, 0, 255);
  QTest::newRow("K in black") << 3 << QColor(0, 0, 0);
}

// Checked on the pixels the panel shows: the letter's ink is its class colour, its edges blend
// that colour into the ground, and no other ink appears.
void WindowTest::counterLabelsAreDrawnInTheirClassColours() {
  QFETCH(int, index);
  QFETCH(QColor, colour);
  const QLabel* label = form_->CounterLabels[static_cast<std::size_t>(index)];
  // Format_RGB32 makes every pixel opaque, so a plain comparison with colour.rgb(), whose alpha is
  // also 255, is exact. Widget coordinates serve directly as image coordinates below, which
  // presumes a device pixel ratio of 1.
  const QImage panel = form_->Panel1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The label's top left corner stands for the background, so the letter must leave that pixel
  // unpainted.
  const QRgb ground = panel.pixel(label->geometry().topLeft());
  int ink = 0;
  // QRect::bottom() and right() name the last row and column inside the rectangle, hence the
  // inclusive loops.
  for (int y = label->y(); y <= label->geometry().bottom(); ++y) {
    for (int x = label->x(); x <= label->geometry().right(); ++x) {
      const QRgb p = panel.pixel(x, y);
      if (p == colour.rgb()) ++ink;
      // Every pixel lies between the ground and the class colour, channel by channel.
      const auto between = [](int v, int a, int b) {
        return v >= std::min(a, b) && v <= std::max(a, b);
      };
      QVERIFY2(between(qRed(p), qRed(ground), colour.red()) &&
                   between(qGreen(p), qGreen(ground), colour.green()) &&
                   between(qBlue(p), qBlue(ground), colour.blue()),
               qPrintable(QString("pixel (%1,%2) is %3").arg(x).arg(y).arg(p, 8, 16)));
    }
  }
  // A label that painted nothing would pass the loop, since the ground lies within its own bounds.
  // Demanding some pixels of the pure colour rules that out.
  QVERIFY2(ink >= 5, qPrintable(QString("%1 pixels of the class colour").arg(ink)));
}

void WindowTest::statusPanelsFollowTheWindowWidth_data() {
  QTest::addColumn<int>("clientWidth");
  QTest::addColumn<int>("panel0");
  // Panel 0 takes what the other four leave: three of 50 and one of 100 make 250, so 634 gives
  // 384, 800 gives 550 and 300 gives 50.
  QTest::newRow("designed") << 634 << 384;
  QTest::newRow("800") << 800 << 550;
  QTest::newRow("narrow") << 300 << 50;
}

void WindowTest::statusPanelsFollowTheWindowWidth() {
  QFETCH(int, clientWidth);
  QFETCH(int, panel0);
  form_->resize(clientWidth, form_->height());
  // The layout may follow the resize only after events are processed, so this polls until the
  // width arrives; the panel checks below rely on it.
  QTRY_COMPARE(form_->centralWidget()->width(), clientWidth);
  StatusBar* bar = form_->StatusBar1;
  QCOMPARE(bar->PanelWidth(0), panel0);
  // Ends are exclusive, each being the start of the next panel. For a width of 300 they are 50,
  // 100, 150, 200 and 300.
  const int ends[] = {panel0, panel0 + 50, panel0 + 100, panel0 + 150, clientWidth};
  int start = 0;
  for (int i = 0; i < 5; ++i) {
    QCOMPARE(bar->PanelGeometry(i).left(), start);
    // QRect::right() is the last pixel inside, one less than the exclusive end.
    QCOMPARE(bar->PanelGeometry(i).right() + 1, ends[i]);
    start = ends[i];
  }
  QCOMPARE(bar->PanelGeometry(4).width(), 100);
  // Below 250 pixels panel 0 would be negative; the bar just shows what fits.
  form_->resize(120, form_->height());
  // PanelWidth() is expected to report the plain difference, -130 here, and not a value clamped to
  // zero.
  QTRY_COMPARE(bar->PanelWidth(0), 120 - 250);
}

void WindowTest::startsEmptyWithRSelectedAndSize20() {
  for (QLineEdit* counter : form_->Counters) QCOMPARE(counter->text(), QStringLiteral("0"));
  QCOMPARE(form_->Markers().Count(), 0);
  QCOMPARE(form_->Markers().CurrentClass(), MarkerClass::R);
  // The pressed button and the current class of the markers are asserted separately, because one
  // could be right while the other is not.
  QVERIFY(form_->SpeedButtons[0]->isChecked());
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("20"));
  QCOMPARE(form_->PointSize(), 20);
  for (int i = 0; i < 5; ++i) QVERIFY(form_->StatusBar1->PanelText(i).isEmpty());
  QCOMPARE(form_->ClearButton->text(), QStringLiteral("Clear all"));
  QCOMPARE(form_->Label1->text(), QStringLiteral("Point size"));
  QCOMPARE(form_->Label2->text(), QStringLiteral("Counters"));
  QCOMPARE(form_->DisplayDepth(), 32);
}

void WindowTest::captionNamesTheTitle() {
  QCOMPARE(form_->windowTitle(), QStringLiteral("[Empty] - Tallyspot"));
}

void WindowTest::titleRule_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  // The rows describe one rule: take the file name, cut it at its first dot, keep the first letter
  // and lower the rest. "MY.Counter.exe" becomes "MY" and then "My"; the directory and later dots
  // play no part.
  QTest::newRow("dots") << "C:/Programs/MY.Counter.exe"
                        << "My";
  QTest::newRow("upper case") << "/usr/bin/COUNTER"
                              << "Counter";
  QTest::newRow("mixed") << "/opt/VudIzeri.V2.exe"
                         << "Vudizeri";
  QTest::newRow("first letter keeps its case") << "/work/build/tallyspot"
                                               << "tallyspot";
  QTest::newRow("one letter") << "/x/q"
                              << "q";
  // Cutting at the first dot leaves nothing here, so the title is empty.
  QTest::newRow("starts with a dot") << "/x/.hidden"
                                     << "";
}

void WindowTest::titleRule() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(ApplicationTitleFromPath(path), title);
}

void WindowTest::focusStartsOnTheViewAndTabVisitsOnlyViewAndSizeField() {
  QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form_->SizeSpinEdit->Edit());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1);
  // Qt reports Shift+Tab as Key_Backtab. With just two stops both directions lead to the same
  // place, so the direction itself only shows when starting from another control, as the next test
  // does.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), form_->SizeSpinEdit->Edit());
  // A click on a class button leaves the focus where it was.
  QTest::mouseClick(form_->SpeedButtons[2], Qt::LeftButton);
  QCOMPARE(QApplication::focusWidget(), form_->SizeSpinEdit->Edit());
  // The keyboard does not scroll the view.
  form_->Image1->SetPicture(RasterImage(2000, 2000, 24));
  form_->ScrollBox1->setFocus();
  QTest::keyClick(form_->ScrollBox1, Qt::Key_PageDown);
  QTest::keyClick(form_->ScrollBox1, Qt::Key_Down);
  QCOMPARE(form_->ScrollBox1->VerticalPosition(), 0);
}

void WindowTest::tabGoesOnFromWhereTheFocusIsInTheDesignedOrder_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<bool>("backwards");
  QTest::addColumn<QString>("to");
  // The designed order is the view, Clear all, the R counter, the size field, then the G, B
  // and K counters; only the view and the size field stop the Tab key.
  QTest::newRow("view, Tab") << "ScrollBox1" << false << "SizeSpinEdit";
  // Going back from the first control wraps to the end and passes the K, B and G counters before
  // it stops at the size field.
  QTest::newRow("view, Shift+Tab") << "ScrollBox1" << true << "SizeSpinEdit";
  QTest::newRow("size field, Tab") << "SizeSpinEdit" << false << "ScrollBox1";
  QTest::newRow("size field, Shift+Tab") << "SizeSpinEdit" << true << "ScrollBox1";
  QTest::newRow("R counter, Tab") << "CounterR" << false << "SizeSpinEdit";
  QTest::newRow("R counter, Shift+Tab") << "CounterR" << true << "ScrollBox1";
  // B and K follow but do not stop the key, so the walk wraps round to the view. The R counter
  // stands before the size field in the order and therefore leads there instead.
  QTest::newRow("G counter, Tab") << "CounterG" << false << "ScrollBox1";
  QTest::newRow("G counter, Shift+Tab") << "CounterG" << true << "SizeSpinEdit";
  QTest::newRow("K counter, Tab") << "CounterK" << false << "ScrollBox1";
  QTest::newRow("K counter, Shift+Tab") << "CounterK" << true << "SizeSpinEdit";
  QTest::newRow("Clear all, Tab") << "ClearButton" << false << "SizeSpinEdit";
  QTest::newRow("Clear all, Shift+Tab") << "ClearButton" << true << "ScrollBox1";
}

void WindowTest::tabGoesOnFromWhereTheFocusIsInTheDesignedOrder() {
  QFETCH(QString, from);
  QFETCH(bool, backwards);
  QFETCH(QString, to);
  // A widget with a focus proxy hands its focus on, and focusWidget() then names the proxy.
  // Resolving both ends this way lets the table use the outer control's name.
  const auto focus_of = [this](const QString& name) {
    auto* widget = form_->findChild<QWidget*>(name);
    return widget->focusProxy() ? widget->focusProxy() : widget;
  };
  QWidget* start = focus_of(from);
  if (qobject_cast<QLineEdit*>(start) != nullptr) {
    QTest::mouseClick(start, Qt::LeftButton);  // a click puts the caret into a field
  } else {
    start->setFocus(Qt::MouseFocusReason);  // Clear all holds the focus while it is pressed
  }
  // Confirms the starting point first, so that a failure below concerns the Tab key and not the
  // setup.
  QCOMPARE(QApplication::focusWidget(), start);
  QTest::keyClick(start, backwards ? Qt::Key_Backtab : Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), focus_of(to));
}

void WindowTest::classButtonsFormOneExclusiveGroupThatNeverTakesFocus() {
  const MarkerClass classes[] = {MarkerClass::R, MarkerClass::G, MarkerClass::B, MarkerClass::K};
  // K comes twice to click a button that is already down. R is selected at the start, so it comes
  // later, when clicking it is a real change.
  for (int k : {3, 3, 1, 0, 2}) {
    // A new spy for every click starts its count at zero.
    QSignalSpy clicks(form_->SpeedButtons[static_cast<std::size_t>(k)], &QToolButton::clicked);
    QTest::mouseClick(form_->SpeedButtons[static_cast<std::size_t>(k)], Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);  // also when it was down already
    QCOMPARE(form_->Markers().CurrentClass(), classes[k]);
    for (int j = 0; j < kClassCount; ++j) {
      QCOMPARE(form_->SpeedButtons[static_cast<std::size_t>(j)]->isChecked(), j == k);
    }
    QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1);
  }
}

void WindowTest::counterFieldsAreSelectableButReadOnly() {
  QLineEdit* counter = form_->Counters[1];
  // Tab does not stop at the counters, so a click is the way in.
  QTest::mouseClick(counter, Qt::LeftButton);
  QCOMPARE(QApplication::focusWidget(), counter);
  // Were the field editable, two digits typed and one deleted would still leave an extra 9 beside
  // the 0, so the unchanged text shows that the typing had no effect.
  QTest::keyClicks(counter, QStringLiteral("99"));
  QTest::keyClick(counter, Qt::Key_Backspace);
  QCOMPARE(counter->text(), QStringLiteral("0"));
  counter->selectAll();
  QCOMPARE(counter->selectedText(), QStringLiteral("0"));
}

void WindowTest::errorBoxFullStopRule_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  // The rows fit a single comparison on the last character: those after the full stop in ASCII
  // order (slash, digits, colon, question mark, letters) gain a full stop, while the full stop and
  // those before it (space, exclamation mark, quote, bracket, comma, dash) do not. An empty
  // message stays empty.
  QTest::newRow("letter") << "Stream read error"
                          << "Stream read error.";
  QTest::newRow("digit") << "JPEG error #53"
                         << "JPEG error #53.";
  QTest::newRow("path") << "Cannot open file C:/a/"
                        << "Cannot open file C:/a/.";
  QTest::newRow("colon") << "Failed:"
                         << "Failed:.";
  QTest::newRow("question") << "Why?"
                            << "Why?.";
  QTest::newRow("full stop") << "Bitmap image is not valid."
                             << "Bitmap image is not valid.";
  QTest::newRow("exclamation") << "Stop!"
                               << "Stop!";
  QTest::newRow("comma") << "a,"
                         << "a,";
  QTest::newRow("dash") << "a-"
                        << "a-";
  QTest::newRow("bracket") << "(a)"
                           << "(a)";
  QTest::newRow("quote") << "\"a\""
                         << "\"a\"";
  QTest::newRow("space") << "a "
                         << "a ";
  QTest::newRow("empty") << ""
                         << "";
}

void WindowTest::errorBoxFullStopRule() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(ErrorBoxText(message), shown);
}

void WindowTest::closingTheWindowEndsTheProgramWithoutAsking() {
  // Puts work on the picture that closing would lose, the situation in which a program might ask
  // first.
  form_->Markers().AddMarker(10, 10, MarkerClass::R, 20, form_->PictureRectangle());
  form_->FileExit1Execute();
  QVERIFY(!form_->isVisible());
  QVERIFY(!QApplication::activeModalWidget());
  // With the main window closed, the event loop ends: the window is the one that quits.
  QVERIFY(form_->testAttribute(Qt::WA_QuitOnClose));
  // Quitting needs both: the attribute makes this window count, and the application setting makes
  // closing the last such window end the loop.
  QVERIFY(QGuiApplication::quitOnLastWindowClosed());
}

// Supplies main() with the application object the widgets need. The moc include after it is
// required because a Q_OBJECT class is defined in this source file, and it has to come after that
// class.
QTEST_MAIN(WindowTest)
#include "test_window.moc"
