// The application title, made once at start from the executable's file name.
#pragma once

#include <QString>

namespace tallyspot {

// "/opt/VudIzeri.V2.exe" gives "Vudizeri": the file name cut before its first ".", every
// character after the first in lower case; at most 255 characters.
QString ApplicationTitleFromPath(const QString& executable_path);

}  // namespace tallyspot
