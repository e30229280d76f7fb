/*
 * Turns Qt's forward-slash paths into native ones, as QString or UTF-8 std::string.
 */
#include "platform/FileNames.h"

#include <QDir>

namespace tallyspot {

QString DisplayName(const QString& path) {
  return QDir::toNativeSeparators(path);
}

std::string FileSystemName(const QString& path) {
  return DisplayName(path).toStdString();
}

}  // namespace tallyspot
