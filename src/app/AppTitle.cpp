/*
 * Makes the title by string work alone.
 */
#include "app/AppTitle.h"

namespace tallyspot {

QString ApplicationTitleFromPath(const QString& executable_path) {
  // Without a slash, -1 + 1 keeps the whole path.
  QString name = executable_path.mid(executable_path.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.indexOf(u'.');
  // A leading dot leaves the name empty.
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name.left(255);
}

}  // namespace tallyspot
