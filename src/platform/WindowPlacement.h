// Where a dialog that remembers its place opens: centred the first time, later where it was
// left, always on the monitor of the window it belongs to.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tallyspot {

// The top-left corner that centres a window of outer size `outer` on `monitor`; a window larger
// than the monitor starts at the monitor's left or top edge.
QPoint CentredOn(const QRect& monitor, QSize outer);

// The top-left corner for a window last left at `last` on monitor `from` when it must open on
// monitor `to`: the same offset from the monitor's top-left corner, moved left or up where it
// would reach beyond the right or bottom edge of `to`.
QPoint CarriedOver(QPoint last, QSize outer, const QRect& from, const QRect& to);

}  // namespace tallyspot
