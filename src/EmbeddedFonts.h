// The faces the windows draw with, built into the program: DejaVu Sans Bold for the window and
// DejaVu Sans Condensed for labels, fields, the status bar and the about box. They are carried
// under family names of the program's own, so that the layout neither breaks on a desktop that
// lacks one of them nor changes on one that has another font of the same name.
#pragma once

#include <QFont>
#include <QString>

namespace tallyspot {

inline const QString kWindowFontFamily = QStringLiteral("Tallyspot DejaVu Sans");
inline const QString kCondensedFontFamily = QStringLiteral("Tallyspot DejaVu Sans Condensed");

// Registers the embedded faces with Qt's font database; call after the application object
// exists and before the first window. Later calls do nothing. False, with a warning, when a
// face could not be registered: the windows then show in the desktop's nearest font.
bool LoadEmbeddedFonts();

// The window's bold face and the condensed face at a pixel height (the height of the em, as
// the layout gives it). Each loads the embedded faces first, should start-up not have.
QFont WindowFont(int pixel_height);
QFont CondensedFont(int pixel_height);

}  // namespace tallyspot
