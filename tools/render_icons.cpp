// Writes the application icon as PNG files for the icon theme, one per size given, as
// <folder>/<size>x<size>/apps/tallyspot.png. The icon is 32 x 32 pixel art: sizes that are a
// whole multiple of it keep its pixels crisp; the others are resampled smoothly, since dropping
// or doubling single rows would break its outlines.
#include <QDir>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "Artwork.h"

namespace {

QImage Scaled(const QImage& icon, int size) {
  const bool whole_multiple = size % icon.width() == 0;
  return icon.scaled(size, size, Qt::IgnoreAspectRatio,
                     whole_multiple ? Qt::FastTransformation : Qt::SmoothTransformation);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <output folder> <size>...\n", argv[0]);
    return 2;
  }
  const QImage icon = tallyspot::ApplicationIconImage();
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 1 || size > 1024) {
      std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(argv[1]).arg(size);
    const QString file = folder + QStringLiteral("/tallyspot.png");
    if (!QDir().mkpath(folder) || !Scaled(icon, static_cast<int>(size)).save(file)) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
      return 1;
    }
  }
  return 0;
}
