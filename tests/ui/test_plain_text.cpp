// Names are shown as they are. A file or folder name may hold "<b>", "<i>" or "&lt;"; every box
// that shows a path or an extension shows those characters, where Qt's automatic rich text
// would take them for markup and show "x" in bold, or "<" for "&lt;".
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "ModalDriver.h"
#include "Unit1.h"
#include "platform/ErrorBox.h"
#include "platform/PictureDialog.h"

using namespace tallyspot;

namespace {

// The text a message box shows, as a user would select and copy it. Markup taken as markup is
// gone from it, and then the selection of the whole given text cannot even be made.
QString ShownText(QMessageBox* box) {
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (label == nullptr) return QStringLiteral("(no text)");
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setSelection(0, static_cast<int>(label->text().size()));
  return label->selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

// Reads the next message box of the given name and closes it with its default answer
// (OK, or No when it asks).
QPointer<QTimer> ReadNextBox(QString& shown, const QString& name = QString()) {
  return OnNextModal<QMessageBox>(
      [&shown](QMessageBox* box) {
        shown = ShownText(box);
        QAbstractButton* answer = box->button(QMessageBox::No);
        if (answer == nullptr) answer = box->button(QMessageBox::Ok);
        answer->click();
      },
      name);
}

// Names a file in the dialog and confirms it, as a user who typed the name and pressed Enter.
void Choose(QFileDialog* d, const QString& path) {
  d->selectFile(path);
  static_cast<QDialog*>(d)->accept();
}

}  // namespace

class PlainTextTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void boxesShowTheirMessagesAsText_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("error, bold") << true << "Cannot open file /tmp/<b>x</b>/picture.jpg";
    QTest::newRow("error, entity") << true << "Cannot create file /tmp/a&lt;b.bmp";
    QTest::newRow("error, markup first") << true << "<i>x</i>";
    QTest::newRow("message, italic") << false << "Can not save mask to a .<I>X</I> file";
    QTest::newRow("message, underline") << false << "Can not save mask to a .<U> file";
  }

  void boxesShowTheirMessagesAsText() {
    QFETCH(bool, error);
    QFETCH(QString, message);
    QString shown;
    ReadNextBox(shown, error ? "ErrorBox" : "PlainMessageBox");
    if (error) {
      ShowErrorBox(message);
    } else {
      ShowPlainMessage(message);
    }
    QCOMPARE(shown, error ? ErrorBoxText(message) : message);
  }

  // Open image of a file that is not there, in a folder path holding "<b>x</b>".
  void errorBoxOfACommandShowsThePath() {
#ifdef _WIN32
    QSKIP("a Windows file name cannot hold the < and > of the markup this one carries");
#endif
    const QString folder = dir_.filePath("<b>x</b>");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/missing.jpg";
    TForm1 form(24);
    form.show();
    QString shown;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      ReadNextBox(shown, "ErrorBox");
      Choose(d, path);
    });
    form.FileOpenItem->trigger();
    QTRY_COMPARE(shown, "Cannot open file " + QDir::toNativeSeparators(path) + ".");
  }

  // Save markers as a bitmap under a name whose extension holds markup: the message names the
  // extension as typed, upper-cased.
  void plainMessageShowsTheExtension() {
    TForm1 form(24);
    form.show();
    QString shown;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      ReadNextBox(shown, "PlainMessageBox");
      OnNextModal<QFileDialog>([](QFileDialog* again) { again->reject(); });
      Choose(d, dir_.filePath("mask.<b>x"));
    });
    form.FileSaveMaskItem->trigger();
    QCOMPARE(shown, QString("Can not save mask to a .<B>X file"));
  }

  // The file dialog's own question before it replaces a file.
  void replaceQuestionShowsTheName() {
#ifdef _WIN32
    QSKIP("a Windows file name cannot hold the < and > of the markup this one carries");
#endif
    QFile existing(dir_.filePath("<b>x.bmp"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    TSavePictureDialog dialog(nullptr);
    dialog.SetFilter("Windows Bitmap (*.bmp)|*.bmp");
    dialog.SetDefaultExt("bmp");
    dialog.SetOptions(PictureDialog::ofOverwritePrompt);
    QString shown;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      ReadNextBox(shown);
      Choose(d, existing.fileName());
      d->reject();
    });
    QVERIFY(!dialog.Run());
    QVERIFY2(shown.startsWith("<b>x.bmp already exists."), qPrintable(shown));
  }
};

QTEST_MAIN(PlainTextTest)
#include "test_plain_text.moc"
