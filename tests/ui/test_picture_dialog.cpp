// The open and save picture dialogs, driven as a user would: find the modal dialog, look at
// it, type a name, pick a file type, confirm or cancel.

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <stdexcept>

#ifndef _WIN32
#include "../imaging/BlockedWriter.h"
#endif
#include "../imaging/RasterLimit.h"
#include "ModalDriver.h"
#ifndef _WIN32
#include "PipeRescue.h"
#endif
#include "ScanFloods.h"
#include "platform/PictureDialog.h"
#include "platform/PicturePreview.h"

using tallyspot::FilterEntry;
using tallyspot::PictureDialog;
using tallyspot::PicturePreview;
using tallyspot::ScopedDialogSettings;
using tallyspot::TOpenPictureDialog;
using tallyspot::TSavePictureDialog;

namespace {

const QString kOpenFilter =
    "All files (*.*)|*.*|All supported formats (*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp|"
    "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp";
const QString kSaveFilter =
    "Windows Bitmap (*.bmp)|*.bmp|JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg";

// What the user sees of a running dialog.
struct Seen {
  QString title;
  QStringList types;
  int type = -1;
  QString typed;
  QString folder;
  QString suffix;
  bool asks_before_replacing = false;
  bool save = false;
  bool has_preview = false;
};

QLineEdit* NameField(QFileDialog* d) {
  return d->findChild<QLineEdit*>("fileNameEdit");
}
QComboBox* TypeList(QFileDialog* d) {
  return d->findChild<QComboBox*>("fileTypeCombo");
}

Seen Look(QFileDialog* d) {
  Seen seen;
  seen.title = d->windowTitle();
  QComboBox* types = TypeList(d);
  for (int i = 0; types != nullptr && i < types->count(); ++i) seen.types << types->itemText(i);
  seen.type = types != nullptr ? types->currentIndex() : -1;
  seen.typed = NameField(d) != nullptr ? NameField(d)->text() : QString();
  seen.folder = d->directory().absolutePath();
  seen.suffix = d->defaultSuffix();
  seen.asks_before_replacing = !d->testOption(QFileDialog::DontConfirmOverwrite);
  seen.save = d->acceptMode() == QFileDialog::AcceptSave;
  seen.has_preview = d->findChild<PicturePreview*>() != nullptr;
  return seen;
}

// The name field's completion list pops up while typing; a user closes it with Esc.
void CloseCompletion() {
  if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
}

void Type(QFileDialog* d, const QString& name) {
  CloseCompletion();
  d->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(d));
  QLineEdit* field = NameField(d);
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, name);
  CloseCompletion();
}

// Clicks Open or Save; returns when the dialog has handled the click (and any question it
// asked has been answered).
void Confirm(QFileDialog* d) {
  auto* buttons = d->findChild<QDialogButtonBox*>("buttonBox");
  QPushButton* button = buttons->button(
      d->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open);
  QTest::mouseClick(button, Qt::LeftButton);
}

void Cancel(QFileDialog* d) {
  QTest::mouseClick(d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
                    Qt::LeftButton);
}

QStringList Labels(const QString& filter) {
  QStringList labels;
  for (const FilterEntry& entry : tallyspot::ParseFilter(filter)) labels << entry.label;
  return labels;
}

void ConfigureAsOpen(PictureDialog& dialog) {
  dialog.setObjectName("OpenPictureDialog");
  dialog.SetTitle("Open image");
  dialog.SetFilter(kOpenFilter);
  dialog.SetFilterIndex(2);
  dialog.SetOptions(PictureDialog::ofHideReadOnly | PictureDialog::ofEnableSizing);
}

void ConfigureAsSave(PictureDialog& dialog) {
  dialog.setObjectName("SavePictureDialog");
  dialog.SetTitle("Save image");
  dialog.SetFilter(kSaveFilter);
  dialog.SetFilterIndex(1);
  dialog.SetDefaultExt("bmp");
  dialog.SetOptions(PictureDialog::ofOverwritePrompt | PictureDialog::ofHideReadOnly |
                    PictureDialog::ofEnableSizing);
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

class PictureDialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString Path(const QString& name) const { return dir_.filePath(name); }

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    QDir::setCurrent(dir_.path());  // the dialogs start in the platform's default folder
  }

  void filterStrings_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("qtFilters");
    QTest::newRow("several patterns, label shown as stored")
        << "All supported formats (*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp"
        << QStringList{"All supported formats (*.jpg;*.jpeg;*.bmp)"}
        << QStringList{"All supported formats (*.jpg;*.jpeg;*.bmp) (*.jpg *.jpeg *.bmp)"};
    QTest::newRow("*.* means every file, also one without extension")
        << "All files (*.*)|*.*" << QStringList{"All files (*.*)"}
        << QStringList{"All files (*.*) (*)"};
    QTest::newRow("label without a pattern list in it")
        << "Bitmaps|*.bmp|Pictures| *.jpg ; *.bmp " << QStringList{"Bitmaps", "Pictures"}
        << QStringList{"Bitmaps (*.bmp)", "Pictures (*.jpg *.bmp)"};
    QTest::newRow("a trailing label without patterns is dropped")
        << "Bitmaps (*.bmp)|*.bmp|Orphan" << QStringList{"Bitmaps (*.bmp)"}
        << QStringList{"Bitmaps (*.bmp) (*.bmp)"};
    QTest::newRow("empty filter") << "" << QStringList{} << QStringList{};
  }
  void filterStrings() {
    QFETCH(QString, filter);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, qtFilters);
    QCOMPARE(Labels(filter), labels);
    QCOMPARE(tallyspot::QtNameFilters(tallyspot::ParseFilter(filter)), qtFilters);
  }

  void openDialogReturnsATypedNameOfNoFile() {
    TOpenPictureDialog dialog(nullptr);
    ConfigureAsOpen(dialog);
    Seen seen;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      seen = Look(d);
      Type(d, "missing.jpg");
      Confirm(d);
    });
    QVERIFY(dialog.Run());
    QCOMPARE(seen.title, QString("Open image"));
    QCOMPARE(seen.types, Labels(kOpenFilter));
    QCOMPARE(seen.type, 1);  // "All supported formats" the first time
    QVERIFY(!seen.save);
    QVERIFY(seen.suffix.isEmpty());
    QVERIFY(seen.has_preview);
    QCOMPARE(seen.folder, QDir(dir_.path()).absolutePath());
    QCOMPARE(dialog.FileName(), Path("missing.jpg"));
  }

  void openDialogNeverAsksAboutAnExistingFile() {
    WriteFile(Path("there.bmp"), "BM");
    TOpenPictureDialog dialog(nullptr);
    ConfigureAsOpen(dialog);
    bool asked = false;
    const QPointer<QTimer> question = OnNextModal<QMessageBox>([&](QMessageBox* box) {
      asked = true;
      box->button(QMessageBox::Yes)->click();
    });
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      Type(d, "there.bmp");
      Confirm(d);
    });
    QVERIFY(dialog.Run());
    delete question;
    QVERIFY(!asked);
    QCOMPARE(dialog.FileName(), Path("there.bmp"));
  }

  void saveDialogAddsTheDefaultExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("returned");
    QTest::newRow("no extension") << "count"
                                  << "count.bmp";
    QTest::newRow("jpg kept") << "count.jpg"
                              << "count.jpg";
    QTest::newRow("any extension kept") << "count.Tif"
                                        << "count.Tif";
  }
  void saveDialogAddsTheDefaultExtension() {
    QFETCH(QString, typed);
    QFETCH(QString, returned);
    TSavePictureDialog dialog(nullptr);
    ConfigureAsSave(dialog);
    Seen seen;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      seen = Look(d);
      Type(d, typed);
      Confirm(d);
    });
    QVERIFY(dialog.Run());
    QCOMPARE(dialog.FileName(), Path(returned));
    QCOMPARE(seen.title, QString("Save image"));
    QCOMPARE(seen.types, Labels(kSaveFilter));
    QCOMPARE(seen.type, 0);
    QVERIFY(seen.save);
    QVERIFY(seen.asks_before_replacing);
    QVERIFY(seen.has_preview);
  }

  void saveDialogAsksBeforeReplacing() {
    WriteFile(Path("old.bmp"), "old content");
    TSavePictureDialog dialog(nullptr);
    ConfigureAsSave(dialog);
    QString question;
    bool open_after_no = false;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      Type(d, "old");  // the default extension makes it the existing old.bmp
      OnNextModal<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::No)->click();
      });
      Confirm(d);
      open_after_no = d->isVisible();
      OnNextModal<QMessageBox>([&](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
      Confirm(d);
    });
    QVERIFY(dialog.Run());
    QVERIFY2(question.contains("old.bmp"), qPrintable(question));
    QVERIFY(open_after_no);
    QCOMPARE(dialog.FileName(), Path("old.bmp"));
    QFile file(Path("old.bmp"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old content"));  // the dialog only names the file
  }

  void cancelChangesNothing() {
    TOpenPictureDialog dialog(nullptr);
    ConfigureAsOpen(dialog);
    dialog.SetFileName(Path("before.jpg"));
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      QTest::keyClick(TypeList(d), Qt::Key_End);
      Type(d, "other.jpg");
      Cancel(d);
    });
    QVERIFY(!dialog.Run());
    QCOMPARE(dialog.FileName(), Path("before.jpg"));
    QCOMPARE(dialog.FilterIndex(), 2);
  }

  void remembersTheNameFolderAndFileTypeChosenLast() {
    QVERIFY(QDir(dir_.path()).mkpath("sub"));
    TOpenPictureDialog dialog(nullptr);
    ConfigureAsOpen(dialog);
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      QTest::keyClick(TypeList(d), Qt::Key_End);  // "Bitmaps (*.bmp)"
      Type(d, "sub");
      Confirm(d);  // a folder's name opens the folder
      Type(d, "a.bmp");
      Confirm(d);
    });
    QVERIFY(dialog.Run());
    QCOMPARE(dialog.FileName(), Path("sub/a.bmp"));
    QCOMPARE(dialog.FilterIndex(), 5);

    Seen again;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      again = Look(d);
      Cancel(d);
    });
    QVERIFY(!dialog.Run());
    QCOMPARE(again.folder, QDir(Path("sub")).absolutePath());
    QCOMPARE(again.typed, QString("a.bmp"));
    QCOMPARE(again.type, 4);
  }

  void lentSettingsComeBackAndTheChoiceCarriesOver() {
    TSavePictureDialog dialog(nullptr);
    ConfigureAsSave(dialog);
    dialog.SetFileName(Path("earlier.bmp"));
    dialog.SetFilterIndex(3);  // chosen earlier, beyond the one entry of the lent filter
    Seen seen;
    try {
      ScopedDialogSettings lent(dialog, "Save markers as a bitmap", "Windows Bitmap (*.bmp)|*.bmp");
      OnNextModal<QFileDialog>([&](QFileDialog* d) {
        seen = Look(d);
        Type(d, "mask");
        Confirm(d);
      });
      QVERIFY(dialog.Run());
      throw std::runtime_error("the command fails after the dialog");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(seen.title, QString("Save markers as a bitmap"));
    QCOMPARE(seen.types, QStringList{"Windows Bitmap (*.bmp)"});
    QCOMPARE(seen.type, 0);
    QCOMPARE(dialog.Title(), QString("Save image"));
    QCOMPARE(dialog.Filter(), kSaveFilter);
    QCOMPARE(dialog.FileName(), Path("mask.bmp"));
    QCOMPARE(dialog.FilterIndex(), 1);
    QCOMPARE(dialog.DefaultExt(), QString("bmp"));
  }

  void previewPane_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("limit");  // the raster limit in bytes; 0 leaves it as it is
    QTest::newRow("png") << "pic.png"
                         << " (40x30)" << true << 0;
    QTest::newRow("bmp") << "pic.bmp"
                         << " (40x30)" << true << 0;
    QTest::newRow("large picture, read scaled") << "big.jpg"
                                                << " (2400x1200)" << true << 0;
    QTest::newRow("a text file") << "notes.txt"
                                 << "Picture:" << false << 0;
    QTest::newRow("a broken picture") << "broken.bmp"
                                      << "Picture:" << false << 0;
    QTest::newRow("a folder") << "sub"
                              << "Picture:" << false << 0;
    QTest::newRow("a folder named like a picture") << "folder.jpg"
                                                   << "Picture:" << false << 0;
#ifdef _WIN32
    // A device name names the device in every folder, whatever extension follows it; it is
    // never opened.
    QTest::newRow("a device name") << "nul.bmp"
                                   << "Picture:" << false << 0;
    QTest::newRow("a serial port's name") << "com1.jpg"
                                          << "Picture:" << false << 0;
#else
    // Neither is read: a pipe would block until something writes to it, a device would be
    // read for ever.
    QTest::newRow("a named pipe") << "pipe.bmp"
                                  << "Picture:" << false << 0;
    QTest::newRow("a character device") << "zero.bmp"
                                        << "Picture:" << false << 0;
#endif
    QTest::newRow("a PNG named .bmp") << "png.bmp"
                                      << " (40x30)" << true << 0;
#ifndef _WIN32
    // Windows links (shortcuts) are files of their own that Explorer follows, not the system.
    QTest::newRow("a link to a picture") << "link.png"
                                         << " (40x30)" << true << 0;
#endif
    // No picture the program can hold comes from a file this large.
    QTest::newRow("a file past the raster limit") << "pic.bmp"
                                                  << "Picture:" << false << 1000;
    QTest::newRow("a file within the raster limit") << "pic.bmp"
                                                    << " (40x30)" << true << 40 * 30 * 4;
    // Refused at once, as Open image refuses them, where reading them through would take
    // seconds: their repeated scans soon add up to more than a decode of the picture.
    QTest::newRow("a JPEG of 20000 scans") << "scans.jpg"
                                           << "Picture:" << false << 0;
    QTest::newRow("a JPEG of 20000 refinement scans") << "refinements.jpg"
                                                      << "Picture:" << false << 0;
    QTest::newRow("a PNG past the raster limit") << "pic.png"
                                                 << "Picture:" << false << 1000;
    QTest::newRow("a JPEG named .png") << "jpeg.png"
                                       << " (2400x1200)" << true << 0;
    QTest::newRow("nothing") << ""
                             << "Picture:" << false << 0;
  }
  void previewPane() {
    QFETCH(QString, file);
    QFETCH(QString, caption);
    QFETCH(bool, shown);
    QFETCH(int, limit);
    const bool jpeg_fixture = file.endsWith(".jpg") && file != "folder.jpg" && file != "com1.jpg";
    if ((jpeg_fixture || file == "jpeg.png") && !QtWritesJpeg()) QSKIP(kNoQtJpeg);
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::red);
    QVERIFY(small.save(Path("pic.png")));
    QVERIFY(small.save(Path("pic.bmp")));
    QVERIFY(small.save(Path("png.bmp"), "PNG"));
    QImage big(2400, 1200, QImage::Format_RGB32);
    big.fill(Qt::blue);
    if (QtWritesJpeg()) {
      QVERIFY(big.save(Path("big.jpg")));
      QVERIFY(big.save(Path("jpeg.png"), "JPEG"));
    }
    for (const auto& [name, flood] : {std::pair{"scans.jpg", ScanFlood::kFirstAcScan},
                                      std::pair{"refinements.jpg", ScanFlood::kAcRefinement}}) {
      if (file != name) continue;
      QVERIFY(!TwentyThousandScans(flood).isEmpty());
      WriteFile(Path(name), TwentyThousandScans(flood));
    }
    WriteFile(Path("notes.txt"), "not a picture");
    WriteFile(Path("broken.bmp"), QByteArray("BM\x10\0\0\0", 6));
    QVERIFY(QDir(dir_.path()).mkpath("sub"));
    QVERIFY(QDir(dir_.path()).mkpath("folder.jpg"));
#ifndef _WIN32
    QFile::remove(Path("pipe.bmp"));
    const PipeRescue pipe(QFile::encodeName(Path("pipe.bmp")).toStdString());
    QVERIFY(pipe.Made());
    QFile::remove(Path("zero.bmp"));
    QVERIFY(QFile::link("/dev/zero", Path("zero.bmp")));
    QFile::remove(Path("link.png"));
    QVERIFY(QFile::link(Path("pic.png"), Path("link.png")));
#endif
    const std::size_t old_limit = tallyspot::MaxRasterBytes();
    const tallyspot::RasterLimit raster_limit(limit > 0 ? static_cast<std::size_t>(limit)
                                                        : old_limit);

    PicturePreview preview;
    preview.resize(200, 220);
    const QSignalSpy shown_file(&preview, &PicturePreview::Shown);
    preview.ShowFile(file.isEmpty() ? QString() : Path(file));
    // A file that takes long is read beside the window and shown when read.
    QTRY_COMPARE(shown_file.count(), 1);
    QCOMPARE(preview.findChild<QLabel*>("PictureLabel")->text(), caption);
    QCOMPARE(preview.findChild<QToolButton*>("PreviewButton")->isEnabled(), shown);
    const auto* picture = preview.findChild<tallyspot::FittedPicture*>("PreviewPicture");
    QCOMPARE(!picture->Image().isNull(), shown);
#ifndef _WIN32
    QVERIFY(!pipe.Rescued());
#endif
    if (shown) {
      QVERIFY(picture->Image().width() <= 480 && picture->Image().height() <= 480);
      const QRect area = picture->PictureArea();
      QVERIFY(picture->rect().contains(area));
      QCOMPARE(area.center().x(), picture->rect().center().x());  // centred
    }
  }

  void previewWindowSize_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("monitor");
    QTest::addColumn<QSize>("window");
    QTest::newRow("small: picture and margins")
        << QSize(100, 50) << QSize(1280, 1024) << QSize(110, 60);
    QTest::newRow("wide: three quarters of the width")
        << QSize(2000, 500) << QSize(1280, 1024) << QSize(960, 510);
    QTest::newRow("tall: three quarters of the height")
        << QSize(500, 2000) << QSize(1280, 1024) << QSize(510, 768);
  }
  void previewWindowSize() {
    QFETCH(QSize, picture);
    QFETCH(QSize, monitor);
    QFETCH(QSize, window);
    QCOMPARE(tallyspot::PreviewWindowSize(picture, monitor), window);
  }

  void previewWindowFromTheRunningDialog() {
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::green);
    QVERIFY(small.save(Path("look.png")));
    TOpenPictureDialog dialog(nullptr);
    ConfigureAsOpen(dialog);
    dialog.SetFilterIndex(1);
    QString caption;
    QString title;
    QSize size;
    bool closed_by_esc = false;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      auto* label = d->findChild<QLabel*>("PictureLabel");
      d->selectFile(Path("look.png"));
      static_cast<void>(QTest::qWaitFor([&] { return label->text() == " (40x30)"; }, 5000));
      caption = label->text();
      OnNextModal<QDialog>(
          [&](QDialog* window) {
            title = window->windowTitle();
            size = window->size();
            QTest::keyClick(window, Qt::Key_Escape);
            closed_by_esc = !window->isVisible();
          },
          "PreviewWindow");
      QTest::mouseClick(d->findChild<QToolButton*>("PreviewButton"), Qt::LeftButton);
      Cancel(d);
    });
    QVERIFY(!dialog.Run());
    QCOMPARE(caption, QString(" (40x30)"));
    QCOMPARE(title, QString("Preview"));
    QCOMPARE(size, QSize(50, 40));
    QVERIFY(closed_by_esc);
  }

  // The pane's two ways to the larger look, its button and a double click on its picture, each
  // open the "Preview" window on the picture shown.
  void previewWindowByButtonOrDoubleClick_data() {
    QTest::addColumn<bool>("double_click");
    QTest::newRow("button") << false;
    QTest::newRow("double click") << true;
  }
  void previewWindowByButtonOrDoubleClick() {
    QFETCH(bool, double_click);
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::green);
    QVERIFY(small.save(Path("look.png")));
    PicturePreview preview;
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    const QSignalSpy shown(&preview, &PicturePreview::Shown);
    preview.ShowFile(Path("look.png"));
    QTRY_COMPARE(shown.count(), 1);
    QImage seen;
    OnNextModal<QDialog>(
        [&](QDialog* window) {
          seen = window->findChild<tallyspot::FittedPicture*>("PreviewWindowPicture")->Image();
          QTest::keyClick(window, Qt::Key_Escape);
        },
        "PreviewWindow");
    if (double_click) {
      auto* picture = preview.findChild<tallyspot::FittedPicture*>("PreviewPicture");
      QTest::mouseDClick(picture, Qt::LeftButton, {}, picture->PictureArea().center());
    } else {
      QTest::mouseClick(preview.findChild<QToolButton*>("PreviewButton"), Qt::LeftButton);
    }
    QCOMPARE(seen.size(), QSize(40, 30));
    QCOMPARE(seen.pixel(20, 15), QColor(Qt::green).rgb());
  }

  // The preview of a large JPEG is read at a reduced scale and shown at the pane's size, its
  // colours those of the picture.
  void previewOfALargeJpegShowsItsColours() {
    if (!QtWritesJpeg()) QSKIP(kNoQtJpeg);
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(qRgb(200, 40, 90));
    for (int y = 0; y < 1000; ++y) {
      std::fill_n(reinterpret_cast<QRgb*>(big.scanLine(y)), big.width(), qRgb(10, 120, 230));
    }
    QVERIFY(big.save(Path("large.jpg"), "JPEG", 95));
    QVERIFY(big.save(Path("large.bmp")));
    for (const QString name : {"large.jpg", "large.bmp"}) {
      const tallyspot::PreviewPicture read = tallyspot::ReadPreviewPicture(Path(name), {480, 480});
      QCOMPARE(read.full_size, QSize(3000, 2000));
      QCOMPARE(read.image.size(), QSize(480, 320));
      const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b)) <=
               12;
      };
      QVERIFY2(near(read.image.pixel(240, 40), qRgb(10, 120, 230)), qPrintable(name));
      QVERIFY2(near(read.image.pixel(240, 280), qRgb(200, 40, 90)), qPrintable(name));
    }
  }

  // A file that costs seconds to a reader that decodes every scan it is given, typed or
  // selected in either dialog, is refused as Open image refuses it: the dialog shows nothing
  // for it and closes when asked. How soon it is refused is measured by bench_jpeg_scans.
  void aFileOfTwentyThousandScansShowsNoPictureInEitherDialog_data() {
    QTest::addColumn<ScanFlood>("flood");
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("typed");
    for (const auto& [scans, flood] : {std::pair{"first AC scans", ScanFlood::kFirstAcScan},
                                       std::pair{"AC refinements", ScanFlood::kAcRefinement}}) {
      QTest::addRow("%s, open, selected", scans) << flood << false << false;
      QTest::addRow("%s, open, typed", scans) << flood << false << true;
      QTest::addRow("%s, save, selected", scans) << flood << true << false;
      QTest::addRow("%s, save, typed", scans) << flood << true << true;
    }
  }
  void aFileOfTwentyThousandScansShowsNoPictureInEitherDialog() {
    QFETCH(ScanFlood, flood);
    QFETCH(bool, save);
    QFETCH(bool, typed);
    if (!QtWritesJpeg()) QSKIP(kNoQtJpeg);
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::green);
    QVERIFY(small.save(Path("look.jpg")));
    QVERIFY(!TwentyThousandScans(flood).isEmpty());
    WriteFile(Path("scans.jpg"), TwentyThousandScans(flood));
    std::unique_ptr<PictureDialog> dialog;
    if (save) {
      dialog = std::make_unique<TSavePictureDialog>(nullptr);
      ConfigureAsSave(*dialog);
      dialog->SetDefaultExt(QString());
      dialog->SetOptions(PictureDialog::ofHideReadOnly | PictureDialog::ofEnableSizing);
      dialog->SetFilterIndex(2);  // "*.jpg"
    } else {
      dialog = std::make_unique<TOpenPictureDialog>(nullptr);
      ConfigureAsOpen(*dialog);
    }
    QString before;
    QString caption;
    QStringList selected;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      auto* label = d->findChild<QLabel*>("PictureLabel");
      // A picture shown first, so that the caption must change for the file. Not when typing:
      // the picture would stay selected beside the typed name.
      if (!typed) {
        d->selectFile(Path("look.jpg"));
        static_cast<void>(QTest::qWaitFor([&] { return label->text() == " (40x30)"; }, 5000));
        before = label->text();
      }
      if (typed) {
        Type(d, "scans.jpg");
      } else {
        d->selectFile(Path("scans.jpg"));
      }
      static_cast<void>(QTest::qWaitFor([&] { return label->text() == "Picture:"; }, 5000));
      caption = label->text();
      selected = d->selectedFiles();
      Confirm(d);
    });
    QVERIFY(dialog->Run());
    if (!typed) QCOMPARE(before, QString(" (40x30)"));
    QCOMPARE(caption, QString("Picture:"));
    QCOMPARE(selected, QStringList{Path("scans.jpg")});
    QCOMPARE(dialog->FileName(), Path("scans.jpg"));
  }

  // Selecting a pipe must not open it: a process waiting to write into it would be let through,
  // and what it writes lost.
  void aPipeWithABlockedWriterStaysBlocked() {
#ifdef _WIN32
    QSKIP("a Windows folder holds no pipes: the preview's device-name rows stand for them there");
#else
    QFile::remove(Path("fifo.bmp"));
    const tallyspot::testing::BlockedWriter writer(
        QFile::encodeName(Path("fifo.bmp")).toStdString());
    QVERIFY(writer.Ready());
    PicturePreview preview;
    const QSignalSpy shown_file(&preview, &PicturePreview::Shown);
    preview.ShowFile(Path("fifo.bmp"));
    QTRY_COMPARE(shown_file.count(), 1);
    QCOMPARE(preview.findChild<QLabel*>("PictureLabel")->text(), QString("Picture:"));
    QVERIFY2(writer.StillWaiting(), "the preview opened the pipe and let its writer through");
#endif
  }

  // The preview reads for as long as a dialog takes, not as long as its pane lives: a dialog
  // closed while a big file is read goes at once, the picture read for it is never handed to
  // its pane, and the next dialog's pane gets its own picture once that read is over.
  void aPictureReadAfterItsPaneHasGoneIsDropped() {
    // 770 MB of pixels that cost no disk: a BMP header followed by a hole, which reads as
    // zeros and takes the reader far longer than the pane waits, but no raster of its size.
    constexpr qint64 kWidth = 16000, kHeight = 16000;
    QByteArray header(54, '\0');
    const auto put32 = [&header](int at, quint32 v) {
      for (int k = 0; k < 4; ++k) header[at + k] = static_cast<char>(v >> (8 * k));
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    header[26] = 1;
    header[28] = 24;
    QFile big(Path("big.bmp"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QCOMPARE(big.write(header), qint64{54});
    QVERIFY(big.resize(54 + kWidth * 3 * kHeight));
    big.close();
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::green);
    QVERIFY(small.save(Path("look.png")));

    tallyspot::PreviewReader reader;
    auto* gone = new PicturePreview(nullptr, &reader);
    const QSignalSpy gone_shown(gone, &PicturePreview::Shown);
    gone->ShowFile(Path("big.bmp"));
    if (gone_shown.count() != 0) QSKIP("the big file was read within the pane's wait");
    delete gone;  // the dialog closed while the big file is read

    PicturePreview next(nullptr, &reader);
    const QSignalSpy shown(&next, &PicturePreview::Shown);
    next.ShowFile(Path("look.png"));
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 20000);
    QCOMPARE(shown.first().first().toString(), Path("look.png"));
    QCOMPARE(next.findChild<QLabel*>("PictureLabel")->text(), QString(" (40x30)"));
    QFile::remove(Path("big.bmp"));
  }

  // Qt's dialog lists neither pipes nor devices, so a user reaches a pipe by typing its name.
  // Neither the dialog nor its preview opens it, so nothing holds the dialog up: it returns the
  // pipe's name for the command to refuse.
  void typingThePipesNameHoldsUpNeitherTheDialogNorItsPreview() {
#ifdef _WIN32
    QSKIP("a Windows folder holds no pipes: the preview's device-name rows stand for them there");
#else
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::green);
    QVERIFY(small.save(Path("look.png")));
    QFile::remove(Path("pipe.jpg"));
    const PipeRescue pipe(QFile::encodeName(Path("pipe.jpg")).toStdString());
    QVERIFY(pipe.Made());
    TOpenPictureDialog dialog(nullptr);
    ConfigureAsOpen(dialog);
    dialog.SetFilterIndex(1);
    QString caption;
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      auto* label = d->findChild<QLabel*>("PictureLabel");
      d->selectFile(Path("look.png"));
      static_cast<void>(QTest::qWaitFor([&] { return label->text() == " (40x30)"; }, 5000));
      caption = label->text();
      // The picture just previewed stays selected in the list until the typing reaches the
      // dialog; on a busy machine it can still be selected beside the typed name, and Open
      // would then take both. A user looks, clicks it away and types again.
      for (int attempt = 0; attempt < 20; ++attempt) {
        Type(d, "pipe.jpg");
        if (d->selectedFiles() == QStringList{Path("pipe.jpg")}) break;
        d->findChild<QAbstractItemView*>("listView")->clearSelection();
        QTest::qWait(20);
      }
      Confirm(d);
    });
    QVERIFY(dialog.Run());
    QCOMPARE(caption, QString(" (40x30)"));
    QCOMPARE(dialog.FileName(), Path("pipe.jpg"));
    QVERIFY2(!pipe.Rescued(), "the dialog waited on the pipe");
#endif
  }
};

QTEST_MAIN(PictureDialogTest)
#include "test_picture_dialog.moc"
