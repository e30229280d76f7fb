// The picture control of the view: owns the working picture, knows the size it shows and
// reads single pixels. It draws nothing itself; PictureView paints it.
#pragma once

#include <QObject>
#include <memory>

#include "imaging/RasterImage.h"
#include "model/MarkerModel.h"

namespace tallyspot {

class PictureControl : public QObject {
  Q_OBJECT

 public:
  // Size of the control before it holds a non-empty picture.
  static constexpr std::int32_t kInitialWidth = 625;
  static constexpr std::int32_t kInitialHeight = 385;

  explicit PictureControl(QObject* parent = nullptr);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  // The control's rectangle in picture coordinates: it always stands at the origin.
  PictureRect Rect() const { return {0, 0, width_, height_}; }

  // No picture until something asks for one; then possibly an empty raster.
  bool HasPicture() const { return picture_ != nullptr; }
  // The picture for reading, or nullptr when there is none.
  const RasterImage* Picture() const { return picture_.get(); }
  // The picture for work on another thread: it stays as it is, and stays, for as long as the
  // work holds it, whatever the control is given or asked meanwhile. nullptr when there is none.
  std::shared_ptr<const RasterImage> Share() const { return picture_; }
  // The picture for changing in place, made an empty raster first when there is none. Call
  // PictureChanged() after changing its pixels. A picture that work still holds is copied
  // first, so that the work never sees it change.
  RasterImage& MutablePicture();
  // Takes a new picture. A non-empty one sets the control's size; an empty one leaves it.
  void SetPicture(RasterImage picture);
  // Repaints after the pixels were changed through MutablePicture().
  void PictureChanged();

  // The colour at a picture point; kNoPixel outside. The first read without a picture makes
  // the picture an empty raster, as any later reader will find it.
  ColorValue ColorAt(std::int32_t x, std::int32_t y);

 signals:
  // The pixels or the size changed.
  void changed();

 private:
  std::shared_ptr<RasterImage> picture_;
  std::int32_t width_ = kInitialWidth;
  std::int32_t height_ = kInitialHeight;
};

}  // namespace tallyspot
