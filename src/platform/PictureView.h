// The scrolling picture view: shows the picture control's picture at 1:1 with every marker
// drawn over it in slot order, routes the pointer to the picture or to the marker under it
// (with a left-button capture of its own), turns wheel rotation into steps and scrolls
// smoothly. Markers are not widgets: the view reads them from the model and draws them itself,
// so tens of thousands cost one pass over a table.
#pragma once

#include <QAbstractScrollArea>
#include <QEvent>
#include <QImage>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <vector>

#include "model/MarkerIndex.h"
#include "model/MarkerModel.h"
#include "platform/PictureControl.h"

class QScrollBar;

namespace tallyspot {

class PictureView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit PictureView(QWidget* parent = nullptr);

  // The picture control (object name "Image1"), owned by the view.
  PictureControl* Image() const { return image_; }
  // The markers to draw and to route the pointer to; not owned.
  void SetMarkers(const MarkerModel* markers);

  // What the marker model reports about its elements.
  void MarkerAreaChanged(const Marker& square);
  void AllMarkersChanged();
  // The element of this slot is gone; a capture it held ends with it.
  void MarkerElementDestroyed(SlotNumber slot);

  // The content point (picture coordinates) shown at the viewport's top-left corner.
  int HorizontalPosition() const;
  int VerticalPosition() const;
  // Sets the vertical position, clamped to the scroll range.
  void SetVerticalPosition(int position);
  // Width and height of what can be scrolled over: the picture and every marker.
  std::int64_t ExtentWidth() const { return extent_width_; }
  std::int64_t ExtentHeight() const { return extent_height_; }

  // Wheel rotation in eighths of a degree (120 per notch of an ordinary wheel). Every 60 units
  // make one step, emitted as mouseWheelUp (away from the user) or mouseWheelDown; the rest is
  // kept, with its sign, for the next rotation.
  void AddWheelRotation(int units);

  // Whether a left-button capture is held, and by which element (kNoSlot: the picture).
  bool CaptureHeld() const { return capture_.kind != TargetKind::kNone; }

 signals:
  // Presses, moves and releases on the picture, in picture coordinates.
  void imageMouseDown(Qt::MouseButton button, int x, int y);
  void imageMouseMove(Qt::MouseButtons buttons, int x, int y);
  void imageMouseUp(Qt::MouseButton button, int x, int y);
  // The same on the element of a slot, relative to the marker's top-left corner.
  void shapeMouseDown(tallyspot::SlotNumber slot, Qt::MouseButton button, int x, int y);
  void shapeMouseMove(tallyspot::SlotNumber slot, Qt::MouseButtons buttons, int x, int y);
  void shapeMouseUp(tallyspot::SlotNumber slot, Qt::MouseButton button, int x, int y);
  void mouseWheelUp();
  void mouseWheelDown();
  // The left press on the picture will never see its release: the window was blocked or lost
  // activation, or the button was found up, while the picture held the capture.
  void imageMouseCancel();

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // kView: the bare view beside the picture, which captures a left press but handles nothing.
  enum class TargetKind { kNone, kView, kPicture, kShape };
  struct Target {
    TargetKind kind = TargetKind::kNone;
    SlotNumber slot = kNoSlot;
  };
  // Moves of a scroll bar still to be made for smooth line and page steps.
  struct SmoothSteps {
    QScrollBar* bar = nullptr;
    QTimer timer;
    std::deque<int> moves;
  };

  void OnPictureChanged();
  void RecomputeExtent();
  void UpdateScrollRanges();
  void StartSmoothStep(SmoothSteps& steps, int action);
  void NextSmoothMove(SmoothSteps& steps);

  // The viewport pixel drawn where the pointer of a mouse event is; every pointer event is
  // routed and reported by it. Content (picture) coordinates are this plus the scroll position.
  QPoint ViewportPixel(const QMouseEvent* event) const;
  Target TargetAt(QPoint viewport_pixel) const;
  void Press(QMouseEvent* event);
  // Ends a capture whose release can no longer reach the view; `after` holds the pointer then.
  void CutCaptureShort(TargetKind after);
  // Ends the capture if the event shows the left button up: its release went elsewhere.
  void DropStaleCapture(const QMouseEvent* event);
  void Deliver(const Target& target, QEvent::Type type, Qt::MouseButton button,
               Qt::MouseButtons buttons, QPoint viewport_pixel);

  void PaintRect(QPainter& painter, const QRect& rect);
  void Compose(const QRect& area);
  void UpdateContentRect(std::int64_t left, std::int64_t top, std::int64_t width,
                         std::int64_t height);

  PictureControl* image_;
  const MarkerModel* markers_ = nullptr;
  std::int64_t extent_width_ = PictureControl::kInitialWidth;
  std::int64_t extent_height_ = PictureControl::kInitialHeight;
  Target capture_;
  int wheel_rotation_ = 0;
  SmoothSteps horizontal_steps_;
  SmoothSteps vertical_steps_;
  QImage compose_;  // reused between paints
  // At a scale factor other than 1: the composed pixels spread over device pixels, and which
  // viewport column and row each device column and row shows.
  QImage device_;
  std::vector<int> device_columns_;
  std::vector<int> device_rows_;

  // Which markers to draw in a repaint; rebuilt at the next paint after any marker changed.
  MarkerIndex index_;
  std::vector<SlotNumber> visible_;  // reused between paints
};

}  // namespace tallyspot
