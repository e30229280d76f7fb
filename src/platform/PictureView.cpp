#include "platform/PictureView.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "imaging/MarkerFigure.h"

namespace tallyspot {

namespace {

constexpr int kSmoothStepIntervalMs = 10;
constexpr int kLineStepMoves = 4;
constexpr int kPageStepMoves = 12;
constexpr int kWheelUnitsPerStep = 60;
// Above this many rectangles a repaint composes their bounding rectangle once instead.
constexpr int kMaxPaintRects = 4;

// The viewport pixel that device pixel d shows, along one axis, when the viewport's edge stands
// at device position `edge` (a fraction at fractional scales): the one whose area holds the
// device pixel's centre. A centre on the line between two goes to the left or upper one, as Qt
// rounds a widget's edges (halves up) when it places and repaints it.
std::int32_t DeviceToViewport(std::int64_t d, qreal edge, qreal scale) {
  return Saturate32(static_cast<std::int64_t>(std::ceil((d + 0.5 - edge) / scale)) - 1);
}

}  // namespace

PictureView::PictureView(QWidget* parent)
    : QAbstractScrollArea(parent), image_(new PictureControl(this)) {
  setObjectName(QStringLiteral("ScrollBox1"));
  // Only the program's own focus rule and Tab give the view the focus; a click on a scroll bar
  // or on the bare view does not.
  setFocusPolicy(Qt::TabFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setBackgroundRole(QPalette::Window);
  connect(image_, &PictureControl::changed, this, &PictureView::OnPictureChanged);

  horizontal_steps_.bar = horizontalScrollBar();
  vertical_steps_.bar = verticalScrollBar();
  for (SmoothSteps* steps : {&horizontal_steps_, &vertical_steps_}) {
    steps->timer.setInterval(kSmoothStepIntervalMs);
    connect(&steps->timer, &QTimer::timeout, this, [this, steps] { NextSmoothMove(*steps); });
    connect(steps->bar, &QAbstractSlider::actionTriggered, this,
            [this, steps](int action) { StartSmoothStep(*steps, action); });
  }
  UpdateScrollRanges();
}

void PictureView::SetMarkers(const MarkerModel* markers) {
  markers_ = markers;
  capture_ = {};
  AllMarkersChanged();
}

int PictureView::HorizontalPosition() const {
  return horizontalScrollBar()->value();
}
int PictureView::VerticalPosition() const {
  return verticalScrollBar()->value();
}
void PictureView::SetVerticalPosition(int position) {
  verticalScrollBar()->setValue(position);
}

// ---- Contents, range and repaint ----

void PictureView::OnPictureChanged() {
  RecomputeExtent();
  viewport()->update();
}

void PictureView::MarkerAreaChanged(const Marker& square) {
  index_.Invalidate();
  if (square.width > 0 && square.height > 0) {
    UpdateContentRect(square.left, square.top, square.width, square.height);
  }
  // Only a square that reaches the edge of the scrollable area can have widened it or been
  // the one that held it open; anything further in leaves the range as it is.
  const std::int64_t right = std::int64_t{square.left} + square.width;
  const std::int64_t bottom = std::int64_t{square.top} + square.height;
  if (right >= extent_width_ || bottom >= extent_height_) RecomputeExtent();
}

void PictureView::AllMarkersChanged() {
  index_.Invalidate();
  RecomputeExtent();
  viewport()->update();
}

void PictureView::CutCaptureShort(TargetKind after) {
  const bool picture = capture_.kind == TargetKind::kPicture;
  capture_ = {after, kNoSlot};
  if (picture) emit imageMouseCancel();
}

void PictureView::DropStaleCapture(const QMouseEvent* event) {
  if (CaptureHeld() && !(event->buttons() & Qt::LeftButton)) CutCaptureShort(TargetKind::kNone);
}

// A modal box or another window takes the pointer with the button still down: the release goes
// there, and a capture waiting for it would steer every later click to the element pressed. The
// button may yet be held when the window gets the pointer back; until it is seen up, the bare
// view keeps the pointer, so that the rest of the hold drags no marker under it.
bool PictureView::event(QEvent* event) {
  if ((event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate) &&
      CaptureHeld() && capture_.kind != TargetKind::kView) {
    CutCaptureShort(TargetKind::kView);
  }
  return QAbstractScrollArea::event(event);
}

void PictureView::MarkerElementDestroyed(SlotNumber slot) {
  if (capture_.kind == TargetKind::kShape && capture_.slot == slot) capture_ = {};
}

void PictureView::RecomputeExtent() {
  std::int64_t width = image_->Width();
  std::int64_t height = image_->Height();
  if (markers_) {
    for (const Marker& m : markers_->Markers()) {
      if (m.width <= 0 || m.height <= 0) continue;
      width = std::max(width, std::int64_t{m.left} + m.width);
      height = std::max(height, std::int64_t{m.top} + m.height);
    }
  }
  if (width == extent_width_ && height == extent_height_) return;
  extent_width_ = width;
  extent_height_ = height;
  UpdateScrollRanges();
}

void PictureView::UpdateScrollRanges() {
  // Decide from the largest viewport, the one without scroll bars: when the contents fit it,
  // no bar is needed, even if bars are showing now and make the viewport smaller.
  const QSize largest = maximumViewportSize();
  QSize visible = viewport()->size();
  if (extent_width_ <= largest.width() && extent_height_ <= largest.height()) visible = largest;
  const auto set = [](QScrollBar* bar, std::int64_t extent, int visible_extent) {
    bar->setRange(0, Saturate32(std::max<std::int64_t>(0, extent - visible_extent)));
    const int page = std::max(0, visible_extent) * 9 / 10;
    bar->setPageStep(page);
    bar->setSingleStep(page / 10);
  };
  set(horizontalScrollBar(), extent_width_, visible.width());
  set(verticalScrollBar(), extent_height_, visible.height());
}

void PictureView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRanges();
}

void PictureView::scrollContentsBy(int, int) {
  viewport()->update();
}

void PictureView::UpdateContentRect(std::int64_t left, std::int64_t top, std::int64_t width,
                                    std::int64_t height) {
  // At a fractional scale Qt rounds the rectangle to device pixels by rules of its own; a pixel
  // more on every side makes sure that every device pixel showing the area is repainted.
  if (viewport()->devicePixelRatioF() != 1) {
    left -= 1;
    top -= 1;
    width += 2;
    height += 2;
  }
  const std::int64_t x0 = std::max<std::int64_t>(left - HorizontalPosition(), 0);
  const std::int64_t y0 = std::max<std::int64_t>(top - VerticalPosition(), 0);
  const std::int64_t x1 =
      std::min<std::int64_t>(left + width - HorizontalPosition(), viewport()->width());
  const std::int64_t y1 =
      std::min<std::int64_t>(top + height - VerticalPosition(), viewport()->height());
  if (x0 >= x1 || y0 >= y1) return;
  viewport()->update(QRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                           static_cast<int>(y1 - y0)));
}

// ---- Painting ----

void PictureView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRegion& region = event->region();
  if (region.rectCount() > kMaxPaintRects) {
    PaintRect(painter, region.boundingRect());
    return;
  }
  for (const QRect& rect : region) PaintRect(painter, rect);
}

// Draws one viewport rectangle. At a scale factor of 1 a viewport pixel is a device pixel; at
// any other the composed pixels are spread over the device pixels by DeviceToViewport and
// drawn 1:1, so that which picture pixel a device pixel shows is decided here, by the rule
// the pointer follows too, and not by how the painter happens to round a scaled image.
void PictureView::PaintRect(QPainter& painter, const QRect& rect) {
  const QRect area = rect.intersected(viewport()->rect());
  if (area.isEmpty()) return;
  const qreal scale = viewport()->devicePixelRatioF();
  const RasterImage* picture = image_->Picture();
  const bool bare =
      (picture == nullptr || picture->Empty()) && (!markers_ || markers_->Count() == 0);
  if (scale == 1 && bare) {
    // Only the ground to show, as in a window just opened: no need to compose it first.
    painter.fillRect(area, QColor::fromRgb(palette().color(QPalette::Window).rgb()));
    return;
  }
  if (scale == 1) {
    Compose(area);
    painter.drawImage(area.topLeft(), compose_, QRect(QPoint(0, 0), area.size()));
    return;
  }
  // Where the viewport's top-left corner lies on the device: in the window, or in a picture
  // the view is grabbed into.
  const QPointF edge = painter.deviceTransform().map(QPointF(0, 0));
  // Device pixels that may show part of the area; the painter's clip keeps the ones beyond it
  // untouched.
  const auto device_span = [scale](int first, int end, qreal edge, std::vector<int>& shows) {
    const auto d0 = static_cast<std::int64_t>(std::floor(edge + first * scale));
    const auto d1 = static_cast<std::int64_t>(std::ceil(edge + end * scale));
    shows.resize(static_cast<std::size_t>(d1 - d0));
    for (std::int64_t d = d0; d < d1; ++d) {
      shows[static_cast<std::size_t>(d - d0)] = DeviceToViewport(d, edge, scale);
    }
    return static_cast<int>(d0);
  };
  const int dx0 = device_span(area.left(), area.right() + 1, edge.x(), device_columns_);
  const int dy0 = device_span(area.top(), area.bottom() + 1, edge.y(), device_rows_);
  const QRect shown(QPoint(device_columns_.front(), device_rows_.front()),
                    QPoint(device_columns_.back(), device_rows_.back()));
  Compose(shown);
  const int width = static_cast<int>(device_columns_.size());
  const int height = static_cast<int>(device_rows_.size());
  if (device_.width() < width || device_.height() < height) {
    device_ = QImage(std::max(device_.width(), width), std::max(device_.height(), height),
                     QImage::Format_RGB32);
  }
  for (int y = 0; y < height; ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(
        compose_.constScanLine(device_rows_[static_cast<std::size_t>(y)] - shown.top()));
    auto* to = reinterpret_cast<QRgb*>(device_.scanLine(y));
    for (int x = 0; x < width; ++x) {
      to[x] = from[device_columns_[static_cast<std::size_t>(x)] - shown.left()];
    }
  }
  painter.save();
  // World transform that, with the painter's own scaling, leaves a whole-pixel translation.
  painter.setWorldTransform(QTransform::fromTranslate(dx0, dy0) *
                            painter.deviceTransform().inverted());
  painter.drawImage(QPoint(0, 0), device_, QRect(0, 0, width, height));
  painter.restore();
}

// Composes the picture and the markers of one rectangle of viewport pixels (which may reach a
// little past the viewport) into compose_: copying picture rows and stamping the few markers
// that reach into the rectangle is far cheaper than asking the painter for an ellipse per
// marker.
void PictureView::Compose(const QRect& area) {
  if (compose_.width() < area.width() || compose_.height() < area.height()) {
    compose_ = QImage(std::max(compose_.width(), area.width()),
                      std::max(compose_.height(), area.height()), QImage::Format_RGB32);
  }
  const PixelBlock block{reinterpret_cast<Pixel*>(compose_.bits()), area.width(), area.height(),
                         static_cast<std::ptrdiff_t>(compose_.bytesPerLine() / sizeof(Pixel))};
  // Content coordinates of the block's top-left pixel.
  const std::int64_t origin_x = std::int64_t{area.x()} + HorizontalPosition();
  const std::int64_t origin_y = std::int64_t{area.y()} + VerticalPosition();

  // The picture's part of the block, in block coordinates (empty when there is none).
  const RasterImage* picture = image_->Picture();
  std::int64_t pic_x0 = 0, pic_x1 = 0, pic_y0 = 0, pic_y1 = 0;
  if (picture && !picture->Empty()) {
    pic_x0 = std::clamp<std::int64_t>(-origin_x, 0, area.width());
    pic_x1 = std::clamp<std::int64_t>(picture->Width() - origin_x, pic_x0, area.width());
    pic_y0 = std::clamp<std::int64_t>(-origin_y, 0, area.height());
    pic_y1 = std::clamp<std::int64_t>(picture->Height() - origin_y, pic_y0, area.height());
  }
  const Pixel ground = palette().color(QPalette::Window).rgb() | kOpaqueBits;
  for (std::int64_t y = 0; y < area.height(); ++y) {
    Pixel* line = block.data + y * block.stride;
    if (y < pic_y0 || y >= pic_y1 || pic_x0 == pic_x1) {
      std::fill_n(line, area.width(), ground);
      continue;
    }
    // Only the ground beside the picture needs filling; the picture row covers the rest.
    std::fill(line, line + pic_x0, ground);
    std::fill(line + pic_x1, line + area.width(), ground);
    const Pixel* from = picture->Row(static_cast<std::int32_t>(origin_y + y)) + (origin_x + pic_x0);
    std::transform(from, from + (pic_x1 - pic_x0), line + pic_x0,
                   [](Pixel p) { return p | kOpaqueBits; });
  }

  if (markers_ && markers_->Count() > 0) {
    index_.MarkersMeeting(markers_->Markers(), origin_x, origin_y, origin_x + area.width(),
                          origin_y + area.height(), visible_);
    for (const SlotNumber slot : visible_) {
      const Marker& m = markers_->At(slot);
      StampMarker(block, m.left - origin_x, m.top - origin_y, m.width,
                  PixelOfColor(m.color) | kOpaqueBits);
    }
  }
}

// ---- Pointer routing ----

// Qt hands a widget the pointer's position rounded to whole logical pixels, which at a scale
// factor above 1 can be the next pixel over: at 2, the right half of a picture pixel rounds to
// its right neighbour. The position in the window keeps the fraction the rounding dropped, so
// the device pixel under the pointer is known exactly, and the pixel the user sees there is
// the one DeviceToViewport gives, the rule by which the view is drawn.
QPoint PictureView::ViewportPixel(const QMouseEvent* event) const {
  QPointF local = event->position();
  // A position that is not whole was not rounded (an event made by hand, say): take it as it is.
  if (local == QPointF(local.toPoint())) {
    const QPointF window = event->scenePosition();
    local += window - QPointF(window.toPoint());
  }
  const qreal scale = viewport()->devicePixelRatioF();
  const QPoint origin = viewport()->mapTo(viewport()->window(), QPoint(0, 0));
  const auto pixel = [scale](qreal position, int origin) {
    // The viewport's edge in the window's device pixels, as the painter places it.
    const qreal edge = origin * scale;
    // The platform's position is a whole device pixel; the small allowance absorbs the error
    // of its division by the scale.
    const qreal device = std::floor(edge + position * scale + 1e-6);
    return DeviceToViewport(static_cast<std::int64_t>(std::clamp<qreal>(device, -1e15, 1e15)), edge,
                            scale);
  };
  return {pixel(local.x(), origin.x()), pixel(local.y(), origin.y())};
}

PictureView::Target PictureView::TargetAt(QPoint viewport_pixel) const {
  // Only the visible client area has anything under the pointer.
  if (!viewport()->rect().contains(viewport_pixel)) return {};
  const std::int64_t x = std::int64_t{viewport_pixel.x()} + HorizontalPosition();
  const std::int64_t y = std::int64_t{viewport_pixel.y()} + VerticalPosition();
  if (markers_) {
    if (const SlotNumber slot = markers_->MarkerAt(Saturate32(x), Saturate32(y)); slot != kNoSlot) {
      return {TargetKind::kShape, slot};
    }
  }
  if (x >= 0 && y >= 0 && x < image_->Width() && y < image_->Height()) {
    return {TargetKind::kPicture, kNoSlot};
  }
  return {};
}

void PictureView::Deliver(const Target& target, QEvent::Type type, Qt::MouseButton button,
                          Qt::MouseButtons buttons, QPoint viewport_pixel) {
  std::int64_t x = std::int64_t{viewport_pixel.x()} + HorizontalPosition();
  std::int64_t y = std::int64_t{viewport_pixel.y()} + VerticalPosition();
  if (target.kind == TargetKind::kShape) {
    if (!markers_ || target.slot > markers_->Count()) return;
    const Marker& m = markers_->At(target.slot);
    x -= m.left;
    y -= m.top;
  }
  const int ex = Saturate32(x);
  const int ey = Saturate32(y);
  switch (target.kind) {
    case TargetKind::kNone:
    case TargetKind::kView:
      return;
    case TargetKind::kPicture:
      if (type == QEvent::MouseButtonPress) emit imageMouseDown(button, ex, ey);
      if (type == QEvent::MouseMove) emit imageMouseMove(buttons, ex, ey);
      if (type == QEvent::MouseButtonRelease) emit imageMouseUp(button, ex, ey);
      return;
    case TargetKind::kShape:
      if (type == QEvent::MouseButtonPress) emit shapeMouseDown(target.slot, button, ex, ey);
      if (type == QEvent::MouseMove) emit shapeMouseMove(target.slot, buttons, ex, ey);
      if (type == QEvent::MouseButtonRelease) emit shapeMouseUp(target.slot, button, ex, ey);
      return;
  }
}

void PictureView::Press(QMouseEvent* event) {
  const Qt::MouseButton button = event->button();
  if (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton) return;
  // A left press always starts a fresh capture: one still held lost its release.
  if (button == Qt::LeftButton && CaptureHeld()) CutCaptureShort(TargetKind::kNone);
  DropStaleCapture(event);
  const QPoint pixel = ViewportPixel(event);
  Target target = CaptureHeld() ? capture_ : TargetAt(pixel);
  if (button == Qt::LeftButton) {
    // The bare view has no handlers, but it holds the pointer as firmly as the picture would.
    if (target.kind == TargetKind::kNone) target.kind = TargetKind::kView;
    capture_ = target;
  }
  Deliver(target, QEvent::MouseButtonPress, button, event->buttons(), pixel);
}

void PictureView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  Press(event);
}

// Qt hands a widget the second press of a double click as this event instead of a press. To
// the window it is a press like any other: it targets what lies under the pointer, starts a
// capture and reports its own position.
void PictureView::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  Press(event);
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  DropStaleCapture(event);
  const QPoint pixel = ViewportPixel(event);
  const Target target = capture_.kind != TargetKind::kNone ? capture_ : TargetAt(pixel);
  Deliver(target, QEvent::MouseMove, Qt::NoButton, event->buttons(), pixel);
}

// A pointer that comes into the view without moving, over a window opened under it or a box
// closed from over it, is shown at once where it came in, as if it had moved there. X11
// follows the entry with a move of its own; Wayland gives the position with the entry alone
// and sends no move until the pointer moves. A button held is a drag that went out of the
// view, whose moves keep coming.
bool PictureView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Enter && !CaptureHeld() &&
      QGuiApplication::mouseButtons() == Qt::NoButton) {
    const auto* enter = static_cast<QEnterEvent*>(event);
    QMouseEvent move(QEvent::MouseMove, enter->position(), enter->scenePosition(),
                     enter->globalPosition(), Qt::NoButton, Qt::NoButton,
                     QGuiApplication::keyboardModifiers());
    mouseMoveEvent(&move);
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void PictureView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const Qt::MouseButton button = event->button();
  if (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton) return;
  if (button != Qt::LeftButton) DropStaleCapture(event);
  const QPoint pixel = ViewportPixel(event);
  const Target target = capture_.kind != TargetKind::kNone ? capture_ : TargetAt(pixel);
  if (button == Qt::LeftButton) capture_ = {};
  Deliver(target, QEvent::MouseButtonRelease, button, event->buttons(), pixel);
}

// ---- Wheel and keyboard ----

// The window hands the wheel to the focused control (see FocusWheelRouter); a wheel event
// that reaches the view by itself is not counted a second time.
void PictureView::wheelEvent(QWheelEvent* event) {
  event->accept();
}

void PictureView::AddWheelRotation(int units) {
  wheel_rotation_ += units;
  while (wheel_rotation_ >= kWheelUnitsPerStep) {
    wheel_rotation_ -= kWheelUnitsPerStep;
    emit mouseWheelUp();
  }
  while (wheel_rotation_ <= -kWheelUnitsPerStep) {
    wheel_rotation_ += kWheelUnitsPerStep;
    emit mouseWheelDown();
  }
}

// The keyboard does not scroll the view.
void PictureView::keyPressEvent(QKeyEvent* event) {
  event->ignore();
}

// ---- Smooth line and page steps ----

void PictureView::StartSmoothStep(SmoothSteps& steps, int action) {
  int step = 0;
  int moves = 0;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      step = steps.bar->singleStep();
      moves = kLineStepMoves;
      break;
    case QAbstractSlider::SliderSingleStepSub:
      step = -steps.bar->singleStep();
      moves = kLineStepMoves;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      step = steps.bar->pageStep();
      moves = kPageStepMoves;
      break;
    case QAbstractSlider::SliderPageStepSub:
      step = -steps.bar->pageStep();
      moves = kPageStepMoves;
      break;
    default:
      return;  // thumb dragging and the like move at once
  }
  // Undo the jump the bar is about to make; the moves below make it in small steps.
  steps.bar->setSliderPosition(steps.bar->value());
  const int part = step / moves;
  for (int i = 0; i < moves; ++i) steps.moves.push_back(part);
  steps.moves.push_back(step - part * moves);
  if (!steps.timer.isActive()) {
    NextSmoothMove(steps);
    if (!steps.moves.empty()) steps.timer.start();
  }
}

void PictureView::NextSmoothMove(SmoothSteps& steps) {
  if (steps.moves.empty()) {
    steps.timer.stop();
    return;
  }
  const int move = steps.moves.front();
  steps.moves.pop_front();
  const std::int64_t target = std::int64_t{steps.bar->value()} + move;
  steps.bar->setValue(Saturate32(target));
  viewport()->repaint();
  if (steps.moves.empty()) steps.timer.stop();
}

}  // namespace tallyspot
