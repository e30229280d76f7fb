// The windows look the same whatever fonts a desktop has. The main window and the about box,
// drawn by a separate process under fontconfig setups that lack or fake the DejaVu faces, equal
// the usual drawing pixel for pixel, and every control's text resolves to the program's own
// faces.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include "EmbeddedFonts.h"

namespace {

const QString kDejaVuDir = QStringLiteral(TALLYSPOT_DEJAVU_DIR);
const QString kImpostorDir = QStringLiteral(TALLYSPOT_IMPOSTOR_FONTS);
const QString kGrabber = QStringLiteral(TALLYSPOT_GRAB_WINDOWS);

// What one run of the grabber drew, and the face of each control's text.
struct Drawing {
  QImage main;
  QImage about;
  QMap<QString, QString> faces;
};

// A fontconfig setup that knows the given font files and nothing else: no system folders, no
// user folders, no aliases; `rules` are added as they are.
QString WriteFontconfig(const QTemporaryDir& dir, const QStringList& font_files,
                        const QString& rules) {
  const QString fonts = dir.filePath("fonts");
  QDir().mkpath(fonts);
  for (const QString& file : font_files) {
    if (!QFile::copy(file, QDir(fonts).filePath(QFileInfo(file).fileName()))) return {};
  }
  const QString path = dir.filePath("fonts.conf");
  QFile conf(path);
  if (!conf.open(QIODevice::WriteOnly | QIODevice::Text)) return {};
  QTextStream(&conf) << "<?xml version=\"1.0\"?>\n"
                     << "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                     << "<fontconfig>\n"
                     << "  <dir>" << fonts << "</dir>\n"
                     << "  <cachedir>" << dir.filePath("cache") << "</cachedir>\n"
                     << rules << "</fontconfig>\n";
  return path;
}

// Runs the grabber, under the given fontconfig file or, when it is empty, the usual setup.
bool Draw(const QString& fontconfig_file, Drawing& drawing, QString& failure) {
  QTemporaryDir out;
  QProcess grabber;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  if (!fontconfig_file.isEmpty()) environment.insert("FONTCONFIG_FILE", fontconfig_file);
  grabber.setProcessEnvironment(environment);
  grabber.setProcessChannelMode(QProcess::MergedChannels);
  grabber.start(kGrabber, {out.path()});
  if (!grabber.waitForFinished(60000) || grabber.exitStatus() != QProcess::NormalExit ||
      grabber.exitCode() != 0) {
    failure = "the grabber failed: " + QString::fromLocal8Bit(grabber.readAll());
    return false;
  }
  drawing.main = QImage(out.filePath("main.png"));
  drawing.about = QImage(out.filePath("about.png"));
  QFile faces(out.filePath("faces.txt"));
  if (drawing.main.isNull() || drawing.about.isNull() ||
      !faces.open(QIODevice::ReadOnly | QIODevice::Text)) {
    failure = "the grabber wrote no drawing";
    return false;
  }
  QTextStream lines(&faces);
  while (!lines.atEnd()) {
    const QStringList fields = lines.readLine().split(u'\t');
    if (fields.size() == 2) drawing.faces.insert(fields[0], fields[1]);
  }
  return true;
}

// Empty when the two pictures are equal; else how many pixels differ and the first of them.
QString Difference(const QImage& usual, const QImage& other) {
  if (usual.size() != other.size()) {
    return QString("size %1x%2 instead of %3x%4")
        .arg(other.width())
        .arg(other.height())
        .arg(usual.width())
        .arg(usual.height());
  }
  qint64 differing = 0;
  QPoint first(-1, -1);
  for (int y = 0; y < usual.height(); ++y) {
    for (int x = 0; x < usual.width(); ++x) {
      if (usual.pixel(x, y) == other.pixel(x, y)) continue;
      if (differing++ == 0) first = QPoint(x, y);
    }
  }
  if (differing == 0) return {};
  return QString("%1 pixels differ, the first at (%2, %3): #%4 instead of #%5")
      .arg(differing)
      .arg(first.x())
      .arg(first.y())
      .arg(other.pixel(first) & 0xFFFFFF, 6, 16, QChar(u'0'))
      .arg(usual.pixel(first) & 0xFFFFFF, 6, 16, QChar(u'0'));
}

// Empty when every control's text is in its embedded face: the window's bold face for the
// class letters, the class buttons, the size field and the menu bar; the condensed face for
// the labels, the counter fields, Clear all, the status bar and the about box.
QString WrongFaces(const QMap<QString, QString>& faces) {
  const QStringList condensed = {"CounterR", "CounterG",    "CounterB", "CounterK", "Label1",
                                 "Label2",   "ClearButton", "Panel0",   "Panel1",   "Panel2",
                                 "Panel3",   "Panel4",      "Memo1",    "OKButton"};
  const QStringList window = {"CounterLabelR", "CounterLabelG", "CounterLabelB", "CounterLabelK",
                              "SpeedButtonR",  "SpeedButtonG",  "SpeedButtonB",  "SpeedButtonK",
                              "Edit",          "MainMenu1"};
  QStringList wrong;
  for (const QString& name : condensed + window) {
    const QString wanted =
        condensed.contains(name) ? tallyspot::kCondensedFontFamily : tallyspot::kWindowFontFamily;
    if (faces.value(name) != wanted) wrong << name + ": " + faces.value(name, "not drawn");
  }
  for (auto face = faces.cbegin(); face != faces.cend(); ++face) {
    if (face.value() != tallyspot::kCondensedFontFamily &&
        face.value() != tallyspot::kWindowFontFamily) {
      wrong << face.key() + ": " + face.value();
    }
  }
  return wrong.join(", ");
}

}  // namespace

class FontsTest : public QObject {
  Q_OBJECT

  Drawing usual_;

 private slots:
  void initTestCase() {
    QString failure;
    QVERIFY2(Draw({}, usual_, failure), qPrintable(failure));
  }

  void usualDesktopDrawsWithTheEmbeddedFaces() {
    const QString wrong = WrongFaces(usual_.faces);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  void sameLookWhateverFontsTheDesktopHas_data() {
    QTest::addColumn<QStringList>("fonts");
    QTest::addColumn<QString>("rules");
    // Without fonts-dejavu-extra fontconfig would give the regular face for the condensed one.
    QTest::newRow("only DejaVu Sans and Sans Bold")
        << QStringList{kDejaVuDir + "/DejaVuSans.ttf", kDejaVuDir + "/DejaVuSans-Bold.ttf"}
        << QString();
    // Serif faces under the names of DejaVu Sans, Sans Bold and Sans Condensed, as another
    // version or foundry of a face could stand under them.
    QTest::newRow("other fonts under the DejaVu names")
        << QStringList{kImpostorDir + "/DejaVuSans.ttf", kImpostorDir + "/DejaVuSans-Bold.ttf",
                       kImpostorDir + "/DejaVuSansCondensed.ttf"}
        << QString();
    QTest::newRow("no fonts at all") << QStringList{} << QString();
    // Full hinting rounds every advance to whole pixels and would widen the texts.
    QTest::newRow("full hinting asked for")
        << QStringList{kDejaVuDir + "/DejaVuSans.ttf", kDejaVuDir + "/DejaVuSans-Bold.ttf",
                       kDejaVuDir + "/DejaVuSansCondensed.ttf"}
        << QString(
               "  <match target=\"font\"><edit name=\"hintstyle\" mode=\"assign\">"
               "<const>hintfull</const></edit></match>\n");
  }

  void sameLookWhateverFontsTheDesktopHas() {
#ifdef _WIN32
    QSKIP("the font setups of these rows are fontconfig's, which Windows does not use");
#endif
    QFETCH(QStringList, fonts);
    QFETCH(QString, rules);
    QTemporaryDir setup;
    const QString conf = WriteFontconfig(setup, fonts, rules);
    QVERIFY(!conf.isEmpty());
    Drawing drawing;
    QString failure;
    QVERIFY2(Draw(conf, drawing, failure), qPrintable(failure));
    const QString wrong = WrongFaces(drawing.faces);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString main = Difference(usual_.main, drawing.main);
    QVERIFY2(main.isEmpty(), qPrintable("main window: " + main));
    const QString about = Difference(usual_.about, drawing.about);
    QVERIFY2(about.isEmpty(), qPrintable("about box: " + about));
  }
};

QTEST_MAIN(FontsTest)
#include "test_fonts.moc"
