// Progressive JPEGs of 2000 x 2000 as Qt writes them, with one scan repeated until the file
// holds 20000 scans: under a megabyte each, and seconds of work for a reader that decodes every
// scan it is given, a pass over the picture a scan. Entropy-coded data never holds the bytes
// FF DA, so each such pair starts a scan, whose header gives Ss (0 for DC) and Ah (0 for a
// first scan) after its component list.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QList>

// Whether this Qt writes JPEG files, which fixtures made by Qt need. The program reads and
// writes JPEG through its own libjpeg, so the Windows build's Qt is made without a JPEG plugin
// of its own; tests whose fixtures only Qt's writer makes (progressive files, chosen
// qualities) skip there and run on Linux.
inline bool QtWritesJpeg() {
  return QImageWriter::supportedImageFormats().contains("jpeg");
}
inline constexpr const char* kNoQtJpeg = "this Qt has no JPEG writer to make the fixture";

enum class ScanFlood {
  // The smallest first scan of AC terms.
  kFirstAcScan,
  // The last refinement of AC terms, in Qt's progression all 63 of the luminance: every
  // repetition visits every coefficient of every luminance block, however few bytes it has.
  kAcRefinement,
};

inline const QByteArray& TwentyThousandScans(ScanFlood flood) {
  const auto make = [](ScanFlood kind) {
    QImage picture(2000, 2000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
      for (int x = 0; x < picture.width(); ++x) row[x] = qRgb(x / 8, y / 8, (x + y) / 16);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(picture)) return QByteArray();
    const QByteArray whole = buffer.data();
    const QByteArray start_of_scan("\xFF\xDA", 2);
    QList<qsizetype> starts;
    for (qsizetype at = whole.indexOf(start_of_scan); at >= 0;
         at = whole.indexOf(start_of_scan, at + 2)) {
      starts.append(at);
    }
    starts.append(whole.size() - 2);
    const auto wanted = [&](qsizetype i) {
      const qsizetype at = starts[i];
      const int components = static_cast<unsigned char>(whole[at + 4]);
      const auto ss = static_cast<unsigned char>(whole[at + 5 + 2 * components]);
      const auto ah_al = static_cast<unsigned char>(whole[at + 7 + 2 * components]);
      return ss != 0 && ((ah_al >> 4) != 0) == (kind == ScanFlood::kAcRefinement);
    };
    const auto length = [&](qsizetype i) { return starts[i + 1] - starts[i]; };
    qsizetype chosen = -1;
    for (qsizetype i = 0; i + 1 < starts.size(); ++i) {
      if (!wanted(i)) continue;
      if (chosen < 0 || kind == ScanFlood::kAcRefinement || length(i) < length(chosen)) chosen = i;
    }
    if (chosen < 0) return QByteArray();
    const QByteArray scan = whole.mid(starts[chosen], length(chosen));
    QByteArray out = whole.left(whole.size() - 2);
    for (qsizetype scans = starts.size() - 1; scans < 20000; ++scans) out += scan;
    return out + QByteArray("\xFF\xD9", 2);
  };
  // Each made once, when first asked for.
  if (flood == ScanFlood::kAcRefinement) {
    static const QByteArray refinement = make(flood);
    return refinement;
  }
  static const QByteArray first_ac = make(flood);
  return first_ac;
}
