/*
 * Works out top-left corners by arithmetic alone, in the coordinate space the rectangles share; no
 * window is moved here.
 */
#include "platform/WindowPlacement.h"

#include <algorithm>

namespace tallyspot {

QPoint CentredOn(const QRect& monitor, QSize outer) {
  return monitor.topLeft() + QPoint(std::max(0, (monitor.width() - outer.width()) / 2),
                                    std::max(0, (monitor.height() - outer.height()) / 2));
}

QPoint CarriedOver(QPoint last, QSize outer, const QRect& from, const QRect& to) {
  QPoint place = to.topLeft() + (last - from.topLeft());
  // Summed because QRect::right() is one pixel short of the edge: on a monitor 1000 wide at 0, a
  // window 300 wide starts at 700 at most.
  const int right_limit = to.left() + to.width() - outer.width();
  const int bottom_limit = to.top() + to.height() - outer.height();
  place.setX(std::min(place.x(), right_limit));
  place.setY(std::min(place.y(), bottom_limit));
  return place;
}

}  // namespace tallyspot
