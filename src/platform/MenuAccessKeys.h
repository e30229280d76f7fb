// Access keys for the captions of one menu, so that every item can be reached from the keyboard
// without the author marking each caption by hand.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

class QMenu;
class QMenuBar;

namespace tallyspot {

// The characters that can serve as access keys, in upper case.
inline constexpr char kAccessKeyCharacters[] = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The access key a caption marks with "&" (upper case), or a null QChar. "&&" is a literal "&".
QChar MarkedAccessKey(const QString& caption);

// Gives the captions of one menu (siblings, in menu order) distinct access keys. Keys marked
// with "&" are taken first, in order; a marked key that an earlier sibling already took loses
// its mark. Then every caption still without a key gets an "&" before its first character
// whose upper-case form is still free. Separators ("-") and empty captions are left alone, and
// a caption with no free character stays without a key.
QStringList AssignAccessKeys(const QStringList& captions);

// The same rule applied to the actions of a menu bar or a menu, in place.
void AssignAccessKeys(QMenuBar* bar);
void AssignAccessKeys(QMenu* menu);

}  // namespace tallyspot
