/*
 * Holds the picture by shared pointer and replaces or copies the raster, never altering one shared
 * elsewhere, then takes its size and signals.
 */
#include "platform/PictureControl.h"

#include <utility>

namespace tallyspot {

PictureControl::PictureControl(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("Image1"));
}

RasterImage& PictureControl::MutablePicture() {
  if (!picture_) {
    picture_ = std::make_shared<RasterImage>();
  } else if (picture_.use_count() > 1) {
    picture_ = std::make_shared<RasterImage>(*picture_);
  }
  return *picture_;
}

void PictureControl::SetPicture(RasterImage picture) {
  // A new raster, not an assignment into the old one, which Share() holders may still read.
  picture_ = std::make_shared<RasterImage>(std::move(picture));
  if (!picture_->Empty()) {
    width_ = picture_->Width();
    height_ = picture_->Height();
  }
  emit changed();
}

void PictureControl::PictureChanged() {
  if (picture_ && !picture_->Empty()) {
    width_ = picture_->Width();
    height_ = picture_->Height();
  }
  emit changed();
}

ColorValue PictureControl::ColorAt(std::int32_t x, std::int32_t y) {
  // Even this read copies the raster while a Share() pointer is held.
  return MutablePicture().ColorAt(x, y);
}

}  // namespace tallyspot
