// A flat button that stays down, for a row of choices of which exactly one is down at a time
// (put the row in an exclusive QButtonGroup). Screen readers are told what it is: in an
// exclusive group it is one of a set of radio buttons, whose checked state they read; alone it
// is a check box.
#pragma once

#include <QToolButton>

namespace tallyspot {

class SpeedButton : public QToolButton {
  Q_OBJECT

 public:
  explicit SpeedButton(QWidget* parent = nullptr);
};

}  // namespace tallyspot
