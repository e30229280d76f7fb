// The menu bar gives the keyboard back when it lets go of its titles.
#pragma once

class QMenuBar;

namespace tallyspot {

// A menu bar takes the keyboard for its keyboard mode (Alt, or Escape out of an open menu) and
// is meant to hand it back, when the mode ends, to the widget that held it when the mode
// began. Qt's bar remembers that widget only if the program had a focused widget at that
// moment; a window activated only once its menu has closed (as a real X server does when the
// menu was opened by a click before the window's activation arrived) had none, and the bar
// then keeps the keyboard with no title highlighted, for that round and every later one.
// This makes the bar give it to the widget of its window that held the keyboard last, or let
// go of it when there is none. Lives as long as the bar.
void ReturnKeyboardWhenBarLetsGo(QMenuBar* bar);

}  // namespace tallyspot
