// A flat button that stays down, for a row of choices of which exactly one is down at a time
// (put the row in an exclusive QButtonGroup). Screen readers are told what it is: in an
// exclusive group it is one of a set of radio buttons, whose checked state they read; alone it
// is a check box.
//
// Down and checked, it is drawn sunken on a fill of its own, chosen to keep its text legible:
// styles fill a checked tool button with their highlight, or darken the button colour, and
// either can swallow a text drawn in a colour of its own (a blue letter on a blue highlight).
#pragma once

#include <QToolButton>

namespace tallyspot {

class SpeedButton : public QToolButton {
  Q_OBJECT

 public:
  explicit SpeedButton(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tallyspot
