// Writes the application icon as PNG files in the icon-theme sizes, for installing: the icon
// is drawn as 32 x 32 pixel art, so each size is a nearest-neighbour scaling of that drawing.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "Artwork.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QImage icon = ApplicationIconImage();
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(argv[1]).arg(size);
    QDir().mkpath(folder);
    const QImage scaled = icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!scaled.save(folder + "/tallyspot.png")) return 1;
  }
  return 0;
}
