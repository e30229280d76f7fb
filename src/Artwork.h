// The program's own pictures: the glyph of the Clear all button and the application icon. Both
// are drawn pixel by pixel in a 16-colour palette, so they look crisp at their one size.
#pragma once

#include <QIcon>
#include <QImage>

namespace tallyspot {

// 18 x 18: a bright red diagonal cross with a dark red outline and a grey shadow, on a
// transparent ground.
QImage ClearAllGlyph();

// 32 x 32: a white picture in a grey frame with a red, a green, a blue and a black marker on it.
QImage ApplicationIconImage();

// The icon of the program's windows and of its entry in the desktop's task list.
QIcon ApplicationIcon();

}  // namespace tallyspot
