// The file commands on the real main window, driven as a user would through the real dialogs:
// opening pictures, saving them with their markers, saving masks and laying them over a picture.
// Every check is on what the user gets: the caption, the counters, the readout, the view's
// pixels, the files on disk and the messages shown.
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif
#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#ifndef _WIN32
#include "../imaging/BlockedWriter.h"
#endif
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "ScanFloods.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "imaging/Bmp.h"
#include "imaging/BurnMarkers.h"
#include "imaging/FileIO.h"
#include "imaging/Jpeg.h"
#include "platform/FileNames.h"
#include "platform/PictureControl.h"
#include "platform/PictureDialog.h"
#include "platform/PictureView.h"
#include "platform/StatusBar.h"

using namespace tallyspot;

namespace {

const QString kOpenTitle = "Open image";
const QString kOpenTypes =
    "All files (*.*);All supported formats (*.jpg;*.jpeg;*.bmp);JPEG Image File (*.jpg);"
    "JPEG Image File (*.jpeg);Bitmaps (*.bmp)";
const QString kSaveTitle = "Save image";
const QString kSaveTypes =
    "Windows Bitmap (*.bmp);JPEG Image File (*.jpg);JPEG Image File (*.jpeg)";
const QString kSaveMaskTitle = "Save markers as a bitmap";
const QString kSaveMaskTypes = "Windows Bitmap (*.bmp)";
const QString kOpenMaskTitle = "Open mask bitmap";
const QString kOpenMaskTypes = "All files (*.*);Bitmaps (*.bmp)";

std::string Native(const QString& path) {
  return FileSystemName(path);
}

QByteArray Bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<no file>";
  return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray AsBytes(const std::vector<std::uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The first pixel where two rasters differ, or an empty string when they are equal.
QString FirstDifference(const RasterImage& actual, const RasterImage& expected) {
  if (actual.Width() != expected.Width() || actual.Height() != expected.Height()) {
    return QString("size %1x%2, expected %3x%4")
        .arg(actual.Width())
        .arg(actual.Height())
        .arg(expected.Width())
        .arg(expected.Height());
  }
  for (int y = 0; y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      if ((actual.At(x, y) & 0xFFFFFF) != (expected.At(x, y) & 0xFFFFFF)) {
        return QString("pixel (%1,%2) is %3, expected %4")
            .arg(x)
            .arg(y)
            .arg(actual.At(x, y) & 0xFFFFFF, 6, 16, QChar('0'))
            .arg(expected.At(x, y) & 0xFFFFFF, 6, 16, QChar('0'));
      }
    }
  }
  return {};
}

// What the user does in the modal dialogs of one command, step by step, and what they saw
// there: "<title> [<file types>]" for a file dialog, "message: <text>" for the plain message
// box, "error: <text>" for the error box.
class User {
 public:
  // Types the path into the next file dialog and confirms it, replacing an existing file when
  // the save dialog asks.
  User& Choose(const QString& path) {
    steps_.push_back({Kind::kFile, path});
    return *this;
  }
  User& Cancel() {
    steps_.push_back({Kind::kFile, QString()});
    return *this;
  }
  // Reads the next message box (plain or error) and clicks OK.
  User& Ok() {
    steps_.push_back({Kind::kMessage, QString()});
    return *this;
  }
  // Something that happens once the next file dialog has returned its name, before the
  // command reads the file: another program at work on the same folder.
  User& ThenMeanwhile(std::function<void()> change) {
    meanwhile_ = std::move(change);
    return *this;
  }

  // Runs a command with these answers ready; returns when the command has ended.
  void Run(QAction* command) {
    Arm();
    command->trigger();
    if (watcher_ != nullptr) delete watcher_;
    // The window's event loop runs before the user's next action: layouts settle, the view
    // gets its scroll bars.
    QCoreApplication::processEvents();
    for (const Step& step : steps_) {
      seen.append(step.kind == Kind::kFile ? "<file dialog never came>" : "<message never came>");
    }
    steps_.clear();
  }

  QStringList seen;
  QStringList problems;  // message boxes that do not look as they should

 private:
  enum class Kind { kFile, kMessage };
  struct Step {
    Kind kind;
    QString path;
  };

  void Arm() {
    if (steps_.empty()) {
      // Anything that still shows is unexpected: note it and close it.
      watcher_ = OnNextModal<QDialog>([this](QDialog* d) {
        seen.append("unexpected: " + Describe(d));
        d->reject();
        Arm();
      });
      return;
    }
    watcher_ = OnNextModal<QDialog>([this](QDialog* d) { Answer(d); });
  }

  QString Describe(QDialog* d) {
    if (auto* box = qobject_cast<QMessageBox*>(d)) {
      if (box->objectName() == "PlainMessageBox") return "message: " + box->text();
      if (box->objectName() == "ErrorBox") return "error: " + box->text();
      return "question: " + box->text();
    }
    if (auto* files = qobject_cast<QFileDialog*>(d)) {
      QStringList types;
      const auto* combo = files->findChild<QComboBox*>("fileTypeCombo");
      for (int i = 0; combo != nullptr && i < combo->count(); ++i) types << combo->itemText(i);
      return files->windowTitle() + " [" + types.join(';') + "]";
    }
    return d->metaObject()->className();
  }

  void Answer(QDialog* d) {
    const Step step = steps_.front();
    auto* files = qobject_cast<QFileDialog*>(d);
    auto* box = qobject_cast<QMessageBox*>(d);
    const bool fits = step.kind == Kind::kFile
                          ? files != nullptr
                          : box != nullptr && (box->objectName() == "PlainMessageBox" ||
                                               box->objectName() == "ErrorBox");
    if (!fits) {
      seen.append("unexpected: " + Describe(d));
      d->reject();
      Arm();
      return;
    }
    steps_.pop_front();
    seen.append(Describe(d));
    if (files != nullptr) {
      AnswerFileDialog(files, step.path);
    } else {
      CheckLooks(box);
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
    Arm();
  }

  void AnswerFileDialog(QFileDialog* d, const QString& path) {
    if (path.isEmpty()) {
      auto* buttons = d->findChild<QDialogButtonBox*>("buttonBox");
      QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
      return;
    }
    CloseCompletion();
    auto* field = d->findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = d->findChild<QDialogButtonBox*>("buttonBox");
    QPushButton* confirm =
        buttons->button(d->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                   : QDialogButtonBox::Open);
    // Into an existing subfolder the way users go: its name, then Open.
    const QFileInfo target(path);
    for (int depth = 0; depth < 8 && target.absoluteDir().exists(); ++depth) {
      const QString inner = d->directory().relativeFilePath(target.absolutePath());
      if (inner == "." || inner.startsWith("..")) break;
      Type(field, inner.section('/', 0, 0));
      QTest::mouseClick(confirm, Qt::LeftButton);
    }
    // Then the name, relative to the folder shown. The dialog's file list fills in the
    // background, and a name typed before it has may leave an earlier selection in the list
    // that then wins over the name; a user would look again and retype.
    const QDir folder = d->directory();
    const QString wanted = target.absoluteFilePath();
    const QString with_suffix = wanted + "." + d->defaultSuffix();
    QStringList before_click;
    for (int attempt = 0; attempt < 50; ++attempt) {
      Type(field, folder.relativeFilePath(path));
      before_click = d->selectedFiles();
      if (before_click == QStringList{wanted} || before_click == QStringList{with_suffix}) break;
      // A row selected in the folder left behind (the subfolder just entered) can outlive the
      // change of folder when the typing reaches the dialog before the list has refilled; it
      // would then be opened with the name. A user clicks the empty part of the list to drop
      // it, then types again.
      if (auto* list = d->findChild<QAbstractItemView*>("listView")) list->clearSelection();
      QTest::qWait(20);
    }
    if (meanwhile_) {
      QObject::connect(d, &QFileDialog::fileSelected, d,
                       [change = std::exchange(meanwhile_, {})](const QString&) { change(); });
    }
    const bool save = d->acceptMode() == QFileDialog::AcceptSave;
    if (save && QFileInfo::exists(path)) {
      OnNextModal<QMessageBox>([](QMessageBox* question) {
        QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
      });
    }
    QTest::mouseClick(confirm, Qt::LeftButton);
    if (d->isVisible()) {
      seen.append("the dialog stayed open with " + field->text() + " in " +
                  d->directory().absolutePath() + " selected " + before_click.join(","));
      d->reject();
    }
  }

  void Type(QLineEdit* field, const QString& text) {
    // The user looks at the dialog: it is the active window, the name field has the focus.
    QWidget* window = field->window();
    if (!window->isActiveWindow()) {
      window->activateWindow();
      if (!QTest::qWaitForWindowActive(window)) problems << "the dialog is not active";
    }
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    CloseCompletion(field);
  }

  // The name field's completion list pops up while typing; a user closes it with Esc.
  static void CloseCompletion(QLineEdit* field = nullptr) {
    if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
    if (field == nullptr || field->completer() == nullptr) return;
    if (QWidget* list = field->completer()->popup(); list != nullptr && list->isVisible()) {
      QTest::keyClick(list, Qt::Key_Escape);
    }
  }

  void CheckLooks(QMessageBox* box) {
    if (box->windowTitle() != QCoreApplication::applicationName()) {
      problems << "titled " + box->windowTitle();
    }
    const QMessageBox::Icon icon =
        box->objectName() == "ErrorBox" ? QMessageBox::Critical : QMessageBox::NoIcon;
    if (box->icon() != icon) problems << box->objectName() + " has the wrong icon";
    if (box->buttons().size() != 1) problems << box->objectName() + " has more than OK";
  }

  std::deque<Step> steps_;
  QPointer<QTimer> watcher_;
  std::function<void()> meanwhile_;
};

}  // namespace

class FilesTest : public QObject, MainWindowFixture {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void openShowsThePictureAndStartsTheCountAfresh_data();
  void openShowsThePictureAndStartsTheCountAfresh();
  void extensionChoosesTheReader_data();
  void extensionChoosesTheReader();
  void failedOpenChangesNothing_data();
  void failedOpenChangesNothing();
  void onlyRegularFilesAreRead_data();
  void onlyRegularFilesAreRead();
  void emptyBmpEmptiesThePictureAndKeepsTheControlSize();
  void smallerPictureShrinksTheControl();
  void bigPictureScrollsToItsLastColumnAndRow();

  void savedBmpHoldsExactlyWhatTheViewShowed();
  void savingTwiceWritesTheSameBytesAndReopenedShowsTheMarkers();
  void extensionChoosesTheWriter_data();
  void extensionChoosesTheWriter();
  void failedSaveKeepsTheOldFileAndTheWindow_data();
  void failedSaveKeepsTheOldFileAndTheWindow();
  void saveWithoutAPictureWritesAnEmptyFile_data();
  void saveWithoutAPictureWritesAnEmptyFile();
  void savesGoOnlyToRegularFiles_data();
  void savesGoOnlyToRegularFiles();

  void maskSaveInsistsOnABmpName_data();
  void maskSaveInsistsOnABmpName();
  void maskBeforeAnyPictureHasTheControlsSizeAndTheDisplaysDepth_data();
  void maskBeforeAnyPictureHasTheControlsSizeAndTheDisplaysDepth();
  void maskOverTheSamePictureEqualsTheBurnIn();
  void openMaskThatLaysNothing_data();
  void openMaskThatLaysNothing();
  void maskBeforeAnyPictureLiesOnWhite();
  void zeroByteMaskBeforeAnyPicture_data();
  void zeroByteMaskBeforeAnyPicture();

 private:
  QString Path(const QString& name) const { return dir_->filePath(name); }
  // The name as messages and the caption give it: with the system's own separators.
  static QString Shown(const QString& path) { return QDir::toNativeSeparators(path); }
  QString Caption(const QString& path) const {
    return Shown(path) + " - " + QCoreApplication::applicationName();
  }
  QStringList Counters() const {
    QStringList texts;
    for (const QLineEdit* counter : form_->Counters) texts << counter->text();
    return texts;
  }
  QString Panel(int i) const { return form_->StatusBar1->PanelText(i); }

  // A picture file made by the program's own writers.
  void WriteBmp(const QString& path, const RasterImage& image) { SaveBmpFile(image, Native(path)); }
  void WriteJpeg(const QString& path, const RasterImage& image) {
    SaveJpegFile(image, Native(path));
  }
  // Opens a picture through the command; fails the test on any message.
  void Open(const QString& path);
  void Scroll(int h, int v) {
    form_->ScrollBox1->horizontalScrollBar()->setValue(h);
    form_->ScrollBox1->SetVerticalPosition(v);
    QCoreApplication::processEvents();
  }
  void SelectClass(MarkerClass k) {
    QTest::mouseClick(form_->SpeedButtons[static_cast<std::size_t>(k)], Qt::LeftButton);
  }
  void Click(QPoint p) { QTest::mouseClick(Viewport(), Qt::LeftButton, {}, p); }
  // A click on free picture area: one marker more, centred there.
  void Place(QPoint p) {
    const int count = Model().Count();
    Click(p);
    QVERIFY2(Model().Count() == count + 1,
             qPrintable(QString("no marker placed at (%1,%2)").arg(p.x()).arg(p.y())));
  }
  void MovePointer(QPoint p) {
    QMouseEvent move(QEvent::MouseMove, p, Viewport()->mapToGlobal(p), Qt::NoButton, {}, {});
    QApplication::sendEvent(Viewport(), &move);
  }
  // Places markers of every class by clicking, some while scrolled, some reaching past the
  // picture's right and bottom edges, two overlapping.
  void CountOnAScrolledPicture();
  QImage Screen() const {
    return Viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // The working image with the current markers burnt in, as Save image must write it.
  RasterImage BurntCopy() const {
    RasterImage copy = *form_->Image1->Picture();
    BurnMarkers(copy, Model().Markers(), 0, 0);
    return copy;
  }
  // What stays the same through a command that must change nothing.
  struct WindowState {
    QString caption;
    QStringList counters;
    std::vector<Marker> markers;
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;
    bool operator==(const WindowState& o) const {
      return caption == o.caption && counters == o.counters && width == o.width &&
             height == o.height && pixels == o.pixels && markers.size() == o.markers.size() &&
             std::equal(markers.begin(), markers.end(), o.markers.begin(),
                        [](const Marker& a, const Marker& b) {
                          return a.left == b.left && a.top == b.top && a.width == b.width &&
                                 a.color == b.color;
                        });
    }
  };
  WindowState State() const;

  std::unique_ptr<QTemporaryDir> dir_;
  // The devices that tests link to, with their permissions before the run.
  std::vector<std::pair<QString, QFile::Permissions>> devices_;
};

void FilesTest::initTestCase() {
  QCoreApplication::setApplicationName("Counter");
  // One folder for the whole run: the file dialog remembers the folder it showed last, and the
  // dialogs of every test should start there.
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  QDir::setCurrent(dir_->path());
#ifndef _WIN32
  for (const QString device : {"/dev/null", "/dev/zero"}) {
    devices_.emplace_back(device, QFile::permissions(device));
  }
#endif
}

void FilesTest::init() {
  ShowMainWindow();
}

void FilesTest::cleanup() {
  CloseMainWindow();
  // Each test starts with an empty folder.
  QDir folder(dir_->path());
  for (const QFileInfo& info : folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                    QDir::NoDotAndDotDot)) {
    if (info.isDir()) {
      QDir(info.filePath()).removeRecursively();
    } else {
      // A read-only file cannot be removed on Windows until it may be written. A link is
      // removed as it is: permissions set through it would land on what it points to, such as
      // /dev/null, for the whole machine when the tests run as root.
      if (!info.isSymLink() && !info.isWritable()) {
        QFile::setPermissions(info.filePath(), QFile::ReadOwner | QFile::WriteOwner);
      }
      QFile::remove(info.filePath());
    }
  }
  for (const auto& [device, permissions] : devices_) {
    QCOMPARE(QFile::permissions(device), permissions);
  }
}

void FilesTest::Open(const QString& path) {
  User user;
  user.Choose(path).Run(form_->FileOpenItem);
  QCOMPARE(user.seen.join(" / "), kOpenTitle + " [" + kOpenTypes + "]");
}

void FilesTest::CountOnAScrolledPicture() {
  const int w = form_->Image1->Width();
  const int h = form_->Image1->Height();
  SelectClass(MarkerClass::R);
  Place({40, 30});
  Place({51, 38});  // overlaps the first, and lies over it
  SelectClass(MarkerClass::G);
  Place({300, 200});
  Scroll(w, h);  // as far right and down as the view goes
  const int hpos = form_->ScrollBox1->HorizontalPosition();
  const int vpos = form_->ScrollBox1->VerticalPosition();
  QVERIFY(hpos > 0 && vpos > 0);
  SelectClass(MarkerClass::B);
  Place({w - 3 - hpos, h - 3 - vpos});  // at the bottom right corner, reaching past both edges
  SelectClass(MarkerClass::K);
  Place({w - 60 - hpos, h - 50 - vpos});
  Scroll(0, h);
  Place({3, 100});  // near the left edge, low in the picture
  QCOMPARE(Model().Count(), 6);
  QCOMPARE(Counters(), (QStringList{"2", "1", "1", "2"}));
}

FilesTest::WindowState FilesTest::State() const {
  WindowState s;
  s.caption = form_->windowTitle();
  s.counters = Counters();
  s.markers.assign(Model().Markers().begin(), Model().Markers().end());
  s.width = form_->Image1->Width();
  s.height = form_->Image1->Height();
  if (const RasterImage* picture = form_->Image1->Picture()) {
    s.pixels.assign(picture->Data(), picture->Data() + picture->Width() * picture->Height());
  }
  return s;
}

// ---- Open image ----

void FilesTest::openShowsThePictureAndStartsTheCountAfresh_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("BMP") << "sample.bmp";
  QTest::newRow("JPEG") << "sample.jpg";
}

void FilesTest::openShowsThePictureAndStartsTheCountAfresh() {
  QFETCH(QString, name);
  const QString path = Path(name);
  const RasterImage fixture = Gradient(300, 200);
  const bool bmp = name.endsWith(".bmp");
  bmp ? WriteBmp(path, fixture) : WriteJpeg(path, fixture);
  // A JPEG's pixels are what the decoder makes of the file, not the fixture's.
  const RasterImage expected = bmp ? fixture : LoadJpegFile(Native(path));
  Click({100, 100});
  SelectClass(MarkerClass::K);
  Click({200, 100});
  QCOMPARE(Model().Count(), 2);

  Open(path);

  QCOMPARE(form_->windowTitle(), Caption(path));
  QCOMPARE(QSize(form_->Image1->Width(), form_->Image1->Height()), QSize(300, 200));
  QCOMPARE(form_->Image1->Picture()->Depth(), 24);
  QCOMPARE(Model().Count(), 0);
  QCOMPARE(Counters(), (QStringList{"0", "0", "0", "0"}));
  QCOMPARE(Model().CurrentClass(), MarkerClass::K);  // the selected class stays
  QCOMPARE(FirstDifference(*form_->Image1->Picture(), expected), QString());
  // The readout reports the picture's own values.
  MovePointer({123, 45});
  const Pixel p = expected.At(123, 45);
  QCOMPARE(Panel(1), "R: " + QString::number(RedOf(p)));
  QCOMPARE(Panel(2), "G: " + QString::number(GreenOf(p)));
  QCOMPARE(Panel(3), "B: " + QString::number(BlueOf(p)));
  QCOMPARE(Panel(4), QString("123,45"));
  // The view shows it at 1:1 from its top-left corner.
  const QImage screen = Screen();
  for (const QPoint at : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 199), QPoint(299, 199)}) {
    QCOMPARE(screen.pixel(at) & 0xFFFFFF, expected.At(at.x(), at.y()) & 0xFFFFFF);
  }
}

void FilesTest::extensionChoosesTheReader_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("bmp");
  QTest::newRow("sample.Bmp") << "sample.Bmp" << true;
  QTest::newRow("SAMPLE.BMP") << "SAMPLE.BMP" << true;
  QTest::newRow("sample.bmp.jpg") << "sample.bmp.jpg" << false;
  QTest::newRow("sample.jpeg") << "sample.jpeg" << false;
  QTest::newRow("sample") << "sample" << false;
  QTest::newRow("a name typed the Windows way") << "C:\\my.pictures\\sample" << false;
}

void FilesTest::extensionChoosesTheReader() {
  QFETCH(QString, name);
  QFETCH(bool, bmp);
#ifdef _WIN32
  if (name.contains('\\')) {
    QSKIP(
        "on Windows this name is a path into another folder; the extension rule's own tests "
        "take it there");
  }
#endif
  const QString path = Path(name);
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  // Each file holds what its name asks for, so the wrong reader fails the open.
  const RasterImage fixture = Gradient(64, 48);
  bmp ? WriteBmp(path, fixture) : WriteJpeg(path, fixture);
  Open(path);
  QCOMPARE(form_->windowTitle(), Caption(path));
  QCOMPARE(QSize(form_->Image1->Width(), form_->Image1->Height()), QSize(64, 48));
}

void FilesTest::failedOpenChangesNothing_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("error");  // empty: the user cancels
  QByteArray png;
  {
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
  }
  QTest::newRow("PNG named .png") << "sample.png" << png
                                  << QString("JPEG error #%1.").arg(JERR_NO_SOI);
  const RasterImage small = Gradient(16, 16);
  QTest::newRow("JPEG named .bmp")
      << "sample.bmp" << AsBytes(EncodeJpeg(small)) << "Bitmap image is not valid.";
  QTest::newRow("missing file") << "missing.jpg" << QByteArray() << "Cannot open file %1.";
  QTest::newRow("0-byte .jpg") << "empty.jpg" << QByteArray()
                               << QString("JPEG error #%1.").arg(JERR_INPUT_EMPTY);
  // Refused before they cost seconds, once their repeated scans add up to more than a decode of
  // the picture.
  QTest::newRow("20000 first AC scans")
      << "scans.jpg" << TwentyThousandScans(ScanFlood::kFirstAcScan)
      << QString("JPEG error #%1.").arg(JERR_BAD_PROGRESSION);
  QTest::newRow("20000 AC refinements")
      << "refinements.jpg" << TwentyThousandScans(ScanFlood::kAcRefinement)
      << QString("JPEG error #%1.").arg(JERR_BAD_PROGRESSION);
  QTest::newRow("cancel") << "" << QByteArray() << "";
}

void FilesTest::failedOpenChangesNothing() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(QString, error);
  if (QString(QTest::currentDataTag()).startsWith("20000") && !QtWritesJpeg()) QSKIP(kNoQtJpeg);
  const QString first = Path("first.bmp");
  WriteBmp(first, Gradient(800, 600));
  Open(first);
  CountOnAScrolledPicture();
  const WindowState before = State();
  const QString path = Path(name);
  if (!content.isEmpty() || name == "empty.jpg") WriteBytes(path, content);

  User user;
  if (name.isEmpty()) {
    user.Cancel().Run(form_->FileOpenItem);
    QCOMPARE(user.seen, QStringList{kOpenTitle + " [" + kOpenTypes + "]"});
  } else {
    user.Choose(path).Ok().Run(form_->FileOpenItem);
    QCOMPARE(user.seen, (QStringList{kOpenTitle + " [" + kOpenTypes + "]",
                                     "error: " + error.arg(Shown(path))}));
  }
  QCOMPARE(user.problems, QStringList());
  QVERIFY(State() == before);
}

void FilesTest::onlyRegularFilesAreRead_data() {
  QTest::addColumn<bool>("mask");  // Open mask bitmap, else Open image
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  for (const bool mask : {false, true}) {
    const char* command = mask ? "Open mask bitmap: " : "Open image: ";
    for (const QString& name : mask ? QStringList{"x.bmp"} : QStringList{"x.jpg", "x.bmp"}) {
#ifdef _WIN32
      // A Windows folder holds no pipes or devices; a device name such as NUL names the device
      // in every folder, whatever extension follows it.
      for (const QString kind : {"device name", "folder"}) {
        const QString file = QString(name).replace("x", kind == "folder" ? "folder" : "nul");
#else
      for (const QString kind : {"pipe", "device", "folder"}) {
        const QString file = QString(name).replace("x", kind);
#endif
        QTest::addRow("%s%s", command, qPrintable(file)) << mask << file << kind;
      }
    }
  }
}

// A pipe would hold the window until something writes to it, or let a program waiting to
// write to it go on only to lose what it writes; a device would be read until memory runs out. Qt's
// dialog lists neither, but returns either when its name is typed. It goes into a folder whose name
// is typed, so a folder reaches the command only when it has taken the chosen file's place by the
// time the file is read.
void FilesTest::onlyRegularFilesAreRead() {
  QFETCH(bool, mask);
  QFETCH(QString, name);
  QFETCH(QString, kind);
  const QString first = Path("first.bmp");
  WriteBmp(first, Gradient(300, 200));
  Open(first);
  Click({40, 40});
  Click({120, 80});
  const WindowState before = State();
  const QString open_filter = form_->OpenPictureDialog->Filter();
  const QString path = Path(name);
  User user;
#ifndef _WIN32
  // A program waits to write to the pipe; neither the dialog nor the command may let it go on.
  std::unique_ptr<tallyspot::testing::BlockedWriter> writer;
  if (kind == "pipe") {
    writer = std::make_unique<tallyspot::testing::BlockedWriter>(Native(path));
    QVERIFY(writer->Ready());
  } else if (kind == "device") {
    QVERIFY(QFile::link("/dev/zero", path));
  } else
#endif
  if (kind == "device name") {
    // Nothing to make: the name is the device's.
  } else {
    WriteBmp(path, Gradient(10, 10));
    user.ThenMeanwhile([path] {
      QFile::remove(path);
      QDir().mkdir(path);
    });
  }

  user.Choose(path).Ok().Run(mask ? form_->FileOpenMaskItem : form_->FileOpenItem);
  const QString dialog =
      mask ? kOpenMaskTitle + " [" + kOpenMaskTypes + "]" : kOpenTitle + " [" + kOpenTypes + "]";
  QCOMPARE(user.seen, (QStringList{dialog, "error: Cannot open file " + Shown(path) + "."}));
  QCOMPARE(user.problems, QStringList());
  QVERIFY(State() == before);
  QCOMPARE(form_->OpenPictureDialog->Title(), kOpenTitle);
  QCOMPARE(form_->OpenPictureDialog->Filter(), open_filter);
#ifndef _WIN32
  if (writer != nullptr) QVERIFY2(writer->StillWaiting(), "the pipe was opened");
#endif
}

void FilesTest::emptyBmpEmptiesThePictureAndKeepsTheControlSize() {
  const QString first = Path("first.bmp");
  WriteBmp(first, Gradient(400, 300));
  Open(first);
  Click({50, 50});
  const QString path = Path("empty.bmp");
  WriteBytes(path, {});
  Open(path);
  QCOMPARE(form_->windowTitle(), Caption(path));
  QVERIFY(form_->Image1->Picture()->Empty());
  QCOMPARE(QSize(form_->Image1->Width(), form_->Image1->Height()), QSize(400, 300));
  QCOMPARE(Model().Count(), 0);
  QCOMPARE(Counters(), (QStringList{"0", "0", "0", "0"}));
  // Nothing is drawn: the view's ground shows where the picture was.
  const QRgb ground = form_->ScrollBox1->palette().color(QPalette::Window).rgb();
  QCOMPARE(Screen().pixel(10, 10), ground);
  QCOMPARE(Screen().pixel(399, 299), ground);
}

void FilesTest::smallerPictureShrinksTheControl() {
  const QString big = Path("big.bmp");
  const QString small = Path("small.jpg");
  WriteBmp(big, Gradient(800, 600));
  WriteJpeg(small, Gradient(300, 200));
  Open(big);
  Scroll(800, 600);
  QVERIFY(form_->ScrollBox1->HorizontalPosition() > 0);
  Open(small);
  QCOMPARE(QSize(form_->Image1->Width(), form_->Image1->Height()), QSize(300, 200));
  // The picture now fits the view, so there is nothing left to scroll.
  QCOMPARE(form_->ScrollBox1->HorizontalPosition(), 0);
  QCOMPARE(form_->ScrollBox1->VerticalPosition(), 0);
  const QImage screen = Screen();
  const RasterImage expected = LoadJpegFile(Native(small));
  QCOMPARE(screen.pixel(299, 199) & 0xFFFFFF, expected.At(299, 199) & 0xFFFFFF);
  QCOMPARE(screen.pixel(300, 199), form_->ScrollBox1->palette().color(QPalette::Window).rgb());
}

void FilesTest::bigPictureScrollsToItsLastColumnAndRow() {
  const QString path = Path("big.bmp");
  const RasterImage fixture = Gradient(900, 700);
  WriteBmp(path, fixture);
  Open(path);
  Scroll(900, 700);
  // The scroll bars that the big picture brought take room from the view; the picture's right
  // and bottom edges must still come into view.
  const QSize view = Viewport()->size();
  QCOMPARE(form_->ScrollBox1->HorizontalPosition() + view.width(), 900);
  QCOMPARE(form_->ScrollBox1->VerticalPosition() + view.height(), 700);
  QCOMPARE(Screen().pixel(view.width() - 1, view.height() - 1) & 0xFFFFFF,
           fixture.At(899, 699) & 0xFFFFFF);
}

// ---- Save image ----

void FilesTest::savedBmpHoldsExactlyWhatTheViewShowed() {
  const QString picture = Path("picture.bmp");
  const RasterImage fixture = Gradient(900, 700);
  WriteBmp(picture, fixture);
  Open(picture);
  CountOnAScrolledPicture();
  Scroll(123, 77);  // where the view stands at the save does not matter
  const QString saved = Path("count.bmp");
  User user;
  user.Choose(saved).Run(form_->FileSaveBitmapItem);
  QCOMPARE(user.seen, QStringList{kSaveTitle + " [" + kSaveTypes + "]"});

  const RasterImage file = LoadBmpFile(Native(saved));
  QCOMPARE(file.Depth(), 24);
  QCOMPARE(FirstDifference(file, BurntCopy()), QString());
  // The window is as before: no marker went into the working image.
  QCOMPARE(FirstDifference(*form_->Image1->Picture(), fixture), QString());
  QCOMPARE(Model().Count(), 6);

  // Every marker, brought into view, shows on screen exactly the pixels the file holds.
  const int w = file.Width();
  const int h = file.Height();
  for (const Marker& m : Model().Markers()) {
    Scroll(m.left - 100, m.top - 100);
    const int hpos = form_->ScrollBox1->HorizontalPosition();
    const int vpos = form_->ScrollBox1->VerticalPosition();
    const QImage screen = Screen();
    for (int y = std::max(m.top, 0); y < std::min(m.top + m.height, h); ++y) {
      for (int x = std::max(m.left, 0); x < std::min(m.left + m.width, w); ++x) {
        const QPoint at(x - hpos, y - vpos);
        QVERIFY2(screen.rect().contains(at), "the marker is in view");
        if ((screen.pixel(at) & 0xFFFFFF) != (file.At(x, y) & 0xFFFFFF)) {
          QFAIL(qPrintable(QString("picture point (%1,%2): screen %3, file %4")
                               .arg(x)
                               .arg(y)
                               .arg(screen.pixel(at) & 0xFFFFFF, 6, 16)
                               .arg(file.At(x, y) & 0xFFFFFF, 6, 16)));
        }
      }
    }
  }
}

void FilesTest::savingTwiceWritesTheSameBytesAndReopenedShowsTheMarkers() {
  const QString picture = Path("picture.jpg");
  WriteJpeg(picture, Gradient(900, 700));
  Open(picture);
  CountOnAScrolledPicture();
  const QString first = Path("count.bmp");
  const QString second = Path("again.bmp");
  User().Choose(first).Run(form_->FileSaveBitmapItem);
  User().Choose(second).Run(form_->FileSaveBitmapItem);
  const QByteArray bytes = Bytes(first);
  QVERIFY(bytes.size() > 900 * 700 * 3);
  QCOMPARE(Bytes(second), bytes);
  // Replacing the file after the dialog's question gives the same bytes again.
  User replace;
  replace.Choose(first).Run(form_->FileSaveBitmapItem);
  QCOMPARE(replace.seen, QStringList{kSaveTitle + " [" + kSaveTypes + "]"});
  QCOMPARE(Bytes(first), bytes);

  // Opened again, the markers are part of the picture, and the count starts from zero.
  const std::vector<Marker> markers(Model().Markers().begin(), Model().Markers().end());
  Open(first);
  QCOMPARE(Model().Count(), 0);
  QCOMPARE(Counters(), (QStringList{"0", "0", "0", "0"}));
  Scroll(0, 0);
  const Marker& green = markers[2];
  MovePointer({green.CenterX(), green.CenterY()});
  QCOMPARE(Panel(1), QString("R: 0"));
  QCOMPARE(Panel(2), QString("G: 128"));
  QCOMPARE(Panel(3), QString("B: 0"));
}

void FilesTest::extensionChoosesTheWriter_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("bmp");
  QTest::newRow("photo.Bmp") << "photo.Bmp" << true;
  QTest::newRow("PHOTO.BMP") << "PHOTO.BMP" << true;
  QTest::newRow("photo.jpg") << "photo.jpg" << false;
  QTest::newRow("photo.jpeg") << "photo.jpeg" << false;
  QTest::newRow("photo.png") << "photo.png" << false;
  QTest::newRow("photo.bmp.txt") << "photo.bmp.txt" << false;
  QTest::newRow("in a folder with a dot") << "day.2/photo.jpg" << false;
}

void FilesTest::extensionChoosesTheWriter() {
  QFETCH(QString, name);
  QFETCH(bool, bmp);
  const QString picture = Path("picture.bmp");
  WriteBmp(picture, Gradient(200, 150));
  Open(picture);
  Click({60, 60});
  const QString path = Path(name);
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  User user;
  user.Choose(path).Run(form_->FileSaveBitmapItem);
  QCOMPARE(user.seen, QStringList{kSaveTitle + " [" + kSaveTypes + "]"});
  const RasterImage burnt = BurntCopy();
  // Under exactly the name chosen, in the format the name asks for.
  QCOMPARE(Bytes(path), AsBytes(bmp ? EncodeBmp(burnt) : EncodeJpeg(burnt)));
}

void FilesTest::failedSaveKeepsTheOldFileAndTheWindow_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("readOnly");
  QTest::newRow("a folder that does not exist") << "nofolder/count.bmp" << false;
  QTest::newRow("a read-only BMP") << "locked.bmp" << true;
  QTest::newRow("a read-only JPEG") << "locked.jpg" << true;
}

void FilesTest::failedSaveKeepsTheOldFileAndTheWindow() {
  QFETCH(QString, name);
  QFETCH(bool, readOnly);
  const QString picture = Path("picture.bmp");
  WriteBmp(picture, Gradient(900, 700));
  Open(picture);
  CountOnAScrolledPicture();
  const QString path = Path(name);
  if (readOnly) {
    WriteBytes(path, "an earlier count");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  }
  const WindowState before = State();
  User user;
  user.Choose(path).Ok().Run(form_->FileSaveBitmapItem);
  QCOMPARE(user.seen, (QStringList{kSaveTitle + " [" + kSaveTypes + "]",
                                   "error: Cannot create file " + Shown(path) + "."}));
  QCOMPARE(user.problems, QStringList());
  QCOMPARE(Bytes(path), readOnly ? QByteArray("an earlier count") : QByteArray("<no file>"));
  // No temporary file is left beside it either.
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).size(), readOnly ? 2 : 1);
  QVERIFY(State() == before);
}

void FilesTest::saveWithoutAPictureWritesAnEmptyFile_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("BMP") << "count.bmp";
  QTest::newRow("JPEG") << "count.jpg";
}

void FilesTest::saveWithoutAPictureWritesAnEmptyFile() {
  QFETCH(QString, name);
  Click({100, 100});
  MovePointer({10, 10});  // the readout has given the control an empty raster
  const QString path = Path(name);
  WriteBytes(path, "an old file is emptied");
  User user;
  user.Choose(path).Run(form_->FileSaveBitmapItem);
  QCOMPARE(user.seen, QStringList{kSaveTitle + " [" + kSaveTypes + "]"});
  QVERIFY(QFileInfo::exists(path));
  QCOMPARE(QFileInfo(path).size(), 0);
  QCOMPARE(Model().Count(), 1);
}

void FilesTest::savesGoOnlyToRegularFiles_data() {
  QTest::addColumn<bool>("mask");  // Save markers as a bitmap, else Save image
  QTest::addColumn<QString>("kind");
  for (const bool mask : {false, true}) {
#ifdef _WIN32
    // A Windows folder holds no pipes, devices or sockets; a device name names the device in
    // every folder.
    for (const QString kind : {"nul", "com1"}) {
#else
    for (const QString kind : {"pipe", "device", "socket"}) {
#endif
      QTest::addRow("%s: %s", mask ? "Save markers as a bitmap" : "Save image", qPrintable(kind))
          << mask << kind;
    }
  }
}

// A save makes a regular file. Saving onto a pipe would hold the window until something reads
// from it; a device or a socket is no place for a picture. Each is refused with the error a
// folder gets, and left as it was.
void FilesTest::savesGoOnlyToRegularFiles() {
  QFETCH(bool, mask);
  QFETCH(QString, kind);
  const QString picture = Path("picture.bmp");
  WriteBmp(picture, Gradient(20, 20));  // small enough for a pipe's buffer, should it be written
  Open(picture);
  Click({10, 10});
  const WindowState before = State();
  const QString save_filter = form_->SavePictureDialog->Filter();
  const QString path = Path(kind + ".bmp");
#ifdef _WIN32
  const QStringList made;
#else
  const QStringList made{kind + ".bmp"};
  int reader = -1;
  int socket = -1;
  if (kind == "pipe") {
    QVERIFY(::mkfifo(Native(path).c_str(), 0600) == 0);
    // Should the save open the pipe after all, it finds a reader there rather than hang.
    reader = ::open(Native(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
  } else if (kind == "device") {
    QVERIFY(QFile::link("/dev/null", path));
  } else {
    socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string native = Native(path);
    QVERIFY(native.size() < sizeof address.sun_path);
    std::copy(native.begin(), native.end(), address.sun_path);
    QVERIFY(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  }
#endif

  User user;
  user.Choose(path).Ok().Run(mask ? form_->FileSaveMaskItem : form_->FileSaveBitmapItem);
  const QString dialog =
      mask ? kSaveMaskTitle + " [" + kSaveMaskTypes + "]" : kSaveTitle + " [" + kSaveTypes + "]";
  QCOMPARE(user.seen, (QStringList{dialog, "error: Cannot create file " + Shown(path) + "."}));
  QCOMPARE(user.problems, QStringList());
  QVERIFY(State() == before);
  QCOMPARE(form_->SavePictureDialog->Title(), kSaveTitle);
  QCOMPARE(form_->SavePictureDialog->Filter(), save_filter);
  // Nothing went into the pipe, nothing took the place of the name, nothing came beside it.
#ifndef _WIN32
  if (reader >= 0) {
    char got = 0;
    const auto n = ::read(reader, &got, 1);
    ::close(reader);
    QCOMPARE(n, 0);
  }
  if (socket >= 0) ::close(socket);
#endif
  const QFileInfo after(path);
  QCOMPARE(after.isSymLink(), kind == "device");
  QCOMPARE(after.isFile(), false);
  QStringList expected = QStringList{"picture.bmp"} + made;
  expected.sort();
  QCOMPARE(QDir(dir_->path())
               .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
           expected);
}

// ---- Masks ----

void FilesTest::maskSaveInsistsOnABmpName_data() {
  QTest::addColumn<QStringList>("names");  // "" cancels, "!" reads a message box
  QTest::addColumn<QStringList>("seen");
  QTest::addColumn<QString>("written");  // the mask file, or empty for none
  const QString dialog = kSaveMaskTitle + " [" + kSaveMaskTypes + "]";
  const QString jpg_refused = "message: Can not save mask to a .JPG file";
  QTest::newRow("count.Bmp is written at once")
      << QStringList{"count.Bmp"} << QStringList{dialog} << "count.Bmp";
  QTest::newRow("COUNT.BMP is written at once")
      << QStringList{"COUNT.BMP"} << QStringList{dialog} << "COUNT.BMP";
  QTest::newRow("count.jpg is refused, count.bmp then written")
      << QStringList{"count.jpg", "!", "count.bmp"} << QStringList{dialog, jpg_refused, dialog}
      << "count.bmp";
  QTest::newRow("refused twice, with each extension named")
      << QStringList{"count.jpg", "!", "count.jpeg", "!", "count.bmp"}
      << QStringList{dialog, jpg_refused, dialog, "message: Can not save mask to a .JPEG file",
                     dialog}
      << "count.bmp";
  QTest::newRow("cancel at once") << QStringList{""} << QStringList{dialog} << "";
  // The user who gave a wrong name and then cancels has changed their mind: the command ends
  // rather than asking again until some .bmp file is written.
  QTest::newRow("count.jpg is refused, then cancel ends the command")
      << QStringList{"count.jpg", "!", ""} << QStringList{dialog, jpg_refused, dialog} << "";
  QTest::newRow("a folder that does not exist ends the command with the error")
      << QStringList{"count.jpg", "!", "nofolder/count.bmp", "!"}
      << QStringList{dialog, jpg_refused, dialog,
                     "error: Cannot create file " + Shown(Path("nofolder/count.bmp")) + "."}
      << "";
}

void FilesTest::maskSaveInsistsOnABmpName() {
  QFETCH(QStringList, names);
  QFETCH(QStringList, seen);
  QFETCH(QString, written);
  const QString picture = Path("picture.bmp");
  WriteBmp(picture, Gradient(200, 100));
  Open(picture);
  Click({50, 50});
  const QString save_filter = form_->SavePictureDialog->Filter();
  const int entry = form_->SavePictureDialog->FilterIndex();

  User user;
  for (const QString& name : names) {
    if (name == "!") {
      user.Ok();
    } else if (name.isEmpty()) {
      user.Cancel();
    } else {
      user.Choose(Path(name));
    }
  }
  user.Run(form_->FileSaveMaskItem);
  QCOMPARE(user.seen, seen);
  QCOMPARE(user.problems, QStringList());
  // The dialog is Save image's again; the entry the user chose last is remembered.
  QCOMPARE(form_->SavePictureDialog->Title(), kSaveTitle);
  QCOMPARE(form_->SavePictureDialog->Filter(), save_filter);
  QCOMPARE(form_->SavePictureDialog->FilterIndex(), entry);
  // Only the mask was written, and only under the .bmp name.
  const QStringList files = QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden);
  QCOMPARE(files,
           written.isEmpty() ? QStringList{"picture.bmp"} : (QStringList{written, "picture.bmp"}));
  if (!written.isEmpty()) {
    RasterImage expected(200, 100, 32, kWhite);
    BurnMarkers(expected, Model().Markers(), 0, 0);
    QCOMPARE(FirstDifference(LoadBmpFile(Native(Path(written))), expected), QString());
  }
}

void FilesTest::maskBeforeAnyPictureHasTheControlsSizeAndTheDisplaysDepth_data() {
  QTest::addColumn<int>("display");
  QTest::addColumn<int>("depth");
  QTest::newRow("true colour") << 32 << 32;
  QTest::newRow("16 bits") << 16 << 16;
}

void FilesTest::maskBeforeAnyPictureHasTheControlsSizeAndTheDisplaysDepth() {
  QFETCH(int, display);
  QFETCH(int, depth);
  ShowMainWindow(display);
  SelectClass(MarkerClass::B);
  Click({100, 100});
  Click({620, 380});  // reaching past the control's corner
  const QString path = Path("mask.bmp");
  User().Choose(path).Run(form_->FileSaveMaskItem);
  const QByteArray bytes = Bytes(path);
  QVERIFY(bytes.size() > 30);
  QCOMPARE(int(static_cast<std::uint8_t>(bytes[28])), depth);  // bits per pixel in the header
  const RasterImage mask = LoadBmpFile(Native(path));
  QCOMPARE(QSize(mask.Width(), mask.Height()), QSize(625, 385));
  // The markers stand on white, the one at the corner cut at the mask's edges.
  QCOMPARE(mask.At(0, 0) & 0xFFFFFF, 0xFFFFFFu);
  QVERIFY((mask.At(100, 100) & 0xFFFFFF) != 0xFFFFFFu);
  QVERIFY((mask.At(624, 384) & 0xFFFFFF) != 0xFFFFFFu);
  if (depth == 32) {
    RasterImage expected(625, 385, 32, kWhite);
    BurnMarkers(expected, Model().Markers(), 0, 0);
    QCOMPARE(FirstDifference(mask, expected), QString());
  }
}

void FilesTest::maskOverTheSamePictureEqualsTheBurnIn() {
  const QString picture = Path("picture.bmp");
  WriteBmp(picture, Gradient(900, 700));
  Open(picture);
  CountOnAScrolledPicture();
  const QString saved = Path("count.bmp");
  const QString mask = Path("mask.bmp");
  User().Choose(saved).Run(form_->FileSaveBitmapItem);
  User().Choose(mask).Run(form_->FileSaveMaskItem);
  const RasterImage burnt = LoadBmpFile(Native(saved));
  const QString open_filter = form_->OpenPictureDialog->Filter();
  const WindowState before = State();

  User user;
  user.Choose(mask).Run(form_->FileOpenMaskItem);
  QCOMPARE(user.seen, QStringList{kOpenMaskTitle + " [" + kOpenMaskTypes + "]"});
  QCOMPARE(form_->OpenPictureDialog->Title(), kOpenTitle);
  QCOMPARE(form_->OpenPictureDialog->Filter(), open_filter);
  QCOMPARE(FirstDifference(*form_->Image1->Picture(), burnt), QString());
  // Only the pixels changed.
  WindowState after = State();
  after.pixels = before.pixels;
  QVERIFY(after == before);
  // With the same markers still there, Save image writes what it wrote before the overlay.
  const QString again = Path("again.bmp");
  User().Choose(again).Run(form_->FileSaveBitmapItem);
  QCOMPARE(FirstDifference(LoadBmpFile(Native(again)), burnt), QString());
  // With the markers gone the view shows the overlay: the earlier count is back on screen.
  QTest::mouseClick(form_->ClearButton, Qt::LeftButton);
  QCOMPARE(Model().Count(), 0);
  Scroll(0, 0);
  const QImage screen = Screen();
  for (int y = 0; y < screen.height(); y += 3) {
    for (int x = 0; x < screen.width(); x += 3) {
      if ((screen.pixel(x, y) & 0xFFFFFF) != (burnt.At(x, y) & 0xFFFFFF)) {
        QFAIL(qPrintable(QString("view point (%1,%2) does not show the overlay").arg(x).arg(y)));
      }
    }
  }
}

void FilesTest::openMaskThatLaysNothing_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("error");
  RasterImage red(50, 50, 32, MakePixel(255, 0, 0));
  QTest::newRow("a mask named scan.jpg is not even read")
      << "scan.jpg" << AsBytes(EncodeBmp(red)) << "";
  QTest::newRow("a 0-byte .bmp") << "empty.bmp" << QByteArray() << "";
  QTest::newRow("a missing .bmp") << "missing.bmp" << QByteArray() << "Cannot open file %1.";
  QTest::newRow("a JPEG named .bmp")
      << "photo.bmp" << AsBytes(EncodeJpeg(red)) << "Bitmap image is not valid.";
  QTest::newRow("cancel") << "" << QByteArray() << "";
}

void FilesTest::openMaskThatLaysNothing() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(QString, error);
  const QString picture = Path("picture.bmp");
  WriteBmp(picture, Gradient(300, 200));
  Open(picture);
  Click({40, 40});
  const QString open_filter = form_->OpenPictureDialog->Filter();
  const QString path = Path(name);
  if (name != "missing.bmp" && !name.isEmpty()) WriteBytes(path, content);
  const WindowState before = State();

  User user;
  name.isEmpty() ? user.Cancel() : user.Choose(path);
  if (!error.isEmpty()) user.Ok();
  user.Run(form_->FileOpenMaskItem);
  QStringList seen{kOpenMaskTitle + " [" + kOpenMaskTypes + "]"};
  if (!error.isEmpty()) seen << "error: " + error.arg(Shown(path));
  QCOMPARE(user.seen, seen);
  QVERIFY(State() == before);
  QCOMPARE(form_->OpenPictureDialog->Title(), kOpenTitle);
  QCOMPARE(form_->OpenPictureDialog->Filter(), open_filter);
}

void FilesTest::maskBeforeAnyPictureLiesOnWhite() {
  // A small mask: a red marker pixel, one red of 254 (not white, so not transparent) and black.
  RasterImage mask(100, 50, 32, kWhite);
  mask.Set(10, 10, MakePixel(255, 0, 0));
  mask.Set(99, 49, MakePixel(254, 255, 255));
  mask.Set(50, 0, kBlack);
  const QString path = Path("mask.bmp");
  WriteBmp(path, mask);
  QVERIFY(!form_->Image1->HasPicture());
  User user;
  user.Choose(path).Run(form_->FileOpenMaskItem);
  QCOMPARE(user.seen, QStringList{kOpenMaskTitle + " [" + kOpenMaskTypes + "]"});
  // The control's own size, white, at the display's depth, with the mask laid on it.
  RasterImage expected(625, 385, 32, kWhite);
  expected.Set(10, 10, MakePixel(255, 0, 0));
  expected.Set(99, 49, MakePixel(254, 255, 255));
  expected.Set(50, 0, kBlack);
  QCOMPARE(form_->Image1->Picture()->Depth(), 32);
  QCOMPARE(FirstDifference(*form_->Image1->Picture(), expected), QString());
  QCOMPARE(form_->windowTitle(), QString("[Empty] - ") + QCoreApplication::applicationName());
  // The view shows it at once.
  const QImage screen = Screen();
  QCOMPARE(screen.pixel(10, 10) & 0xFFFFFF, 0xFF0000u);
  QCOMPARE(screen.pixel(99, 49) & 0xFFFFFF, 0xFEFFFFu);
  QCOMPARE(screen.pixel(300, 300) & 0xFFFFFF, 0xFFFFFFu);
  // And it serves as the picture: Save image writes it, at that depth.
  const QString saved = Path("saved.bmp");
  User().Choose(saved).Run(form_->FileSaveBitmapItem);
  const RasterImage file = LoadBmpFile(Native(saved));
  QCOMPARE(file.Depth(), 32);
  QCOMPARE(FirstDifference(file, expected), QString());
}

void FilesTest::zeroByteMaskBeforeAnyPicture_data() {
  QTest::addColumn<bool>("pointerMovedFirst");
  QTest::newRow("no raster yet: the control gets a white one") << false;
  QTest::newRow("the empty raster of a pointer move stays empty") << true;
}

// A 0-byte .bmp reads as a raster without pixels and lays nothing. Whether the control then
// shows white depends on what it held: nothing at all, until the pointer first passes over
// the picture area, or the empty raster that the readout gives it.
void FilesTest::zeroByteMaskBeforeAnyPicture() {
  QFETCH(bool, pointerMovedFirst);
  Click({100, 100});
  if (pointerMovedFirst) MovePointer({10, 10});
  QCOMPARE(form_->Image1->HasPicture(), pointerMovedFirst);
  const QString path = Path("empty.bmp");
  WriteBytes(path, QByteArray());
  User user;
  user.Choose(path).Run(form_->FileOpenMaskItem);
  QCOMPARE(user.seen, QStringList{kOpenMaskTitle + " [" + kOpenMaskTypes + "]"});
  QCOMPARE(Model().Count(), 1);
  QCOMPARE(form_->Image1->Width(), 625);
  QCOMPARE(form_->Image1->Height(), 385);

  const QString saved = Path("saved.bmp");
  User().Choose(saved).Run(form_->FileSaveBitmapItem);
  const QRgb ground = form_->ScrollBox1->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
  const RasterImage* picture = form_->Image1->Picture();
  QVERIFY(picture != nullptr);
  if (pointerMovedFirst) {
    QVERIFY(picture->Empty());
    QCOMPARE(Screen().pixel(300, 300) & 0xFFFFFF, ground);
    QCOMPARE(QFileInfo(saved).size(), 0);
    return;
  }
  // White at the control's size and the display's depth, shown at once behind the marker...
  const RasterImage white(625, 385, 32, kWhite);
  QCOMPARE(picture->Depth(), 32);
  QCOMPARE(FirstDifference(*picture, white), QString());
  QCOMPARE(Screen().pixel(300, 300) & 0xFFFFFF, 0xFFFFFFu);
  QCOMPARE(Screen().pixel(100, 100) & 0xFFFFFF, 0xFF0000u);
  // ...and written by Save image with the marker burnt in.
  RasterImage expected = white;
  BurnMarkers(expected, Model().Markers(), 0, 0);
  QCOMPARE(FirstDifference(LoadBmpFile(Native(saved)), expected), QString());
}

QTEST_MAIN(FilesTest)
#include "test_files.moc"
