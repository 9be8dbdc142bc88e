#pragma once
// The image type of the image layer: premultiplied RGBA floats in the working space over a whole
// pixel rectangle, with Core Image's notion of extent. Coordinates have their origin at the top
// left with y growing downwards (as in pixel buffers); "bottom right" therefore means the largest
// x and y.
//
// Outside its rectangle an image is transparent, unless it was clamped to its extent: then the
// edge pixels repeat without end and the extent is infinite (filters reading neighbours see the
// repeated edge). Images are values; every operation returns a new image.
#include <cstddef>
#include <vector>

#include "platform/image/Color.h"

namespace orvella {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;

  bool isEmpty() const { return width <= 0 || height <= 0; }
  int maxX() const { return x + width; }
  int maxY() const { return y + height; }
  bool contains(int px, int py) const { return px >= x && py >= y && px < maxX() && py < maxY(); }
  PixelRect intersection(const PixelRect& o) const;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class Image {
 public:
  Image() = default;
  explicit Image(const PixelRect& rect, const Rgba& fill = {});

  const PixelRect& rect() const { return rect_; }
  bool isInfinite() const { return clamped_; }
  bool isEmpty() const { return rect_.isEmpty(); }
  int width() const { return rect_.width; }
  int height() const { return rect_.height; }

  // Rows by absolute y (rect().y ... rect().maxY() - 1), indexed from rect().x.
  Rgba* row(int y) { return pixels_.data() + static_cast<std::size_t>(y - rect_.y) * rect_.width; }
  const Rgba* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y - rect_.y) * rect_.width; }
  Rgba& at(int x, int y) { return row(y)[x - rect_.x]; }
  const Rgba& at(int x, int y) const { return row(y)[x - rect_.x]; }
  // Any position: inside the pixel, outside transparent or (clamped) the nearest edge pixel.
  Rgba sample(int x, int y) const;

  Image clampedToExtent() const;
  // The part inside `r`, transparent beyond it.
  Image cropped(const PixelRect& r) const;
  Image translated(int dx, int dy) const;
  // Scales about the origin; the result covers the scaled rectangle rounded to whole pixels
  // (see Resampler for the sampling). A clamped image stays clamped.
  Image scaled(double sx, double sy) const;
  // Colour divided by alpha where alpha > 0; alpha kept.
  Image unpremultiplied() const;
  // Alpha 1 inside `r` (the colour is taken as it is), unchanged elsewhere.
  Image settingAlphaOne(const PixelRect& r) const;
  // Source-over onto `background`; the result covers the union of both rectangles (the
  // background's when it is clamped).
  Image compositedOver(const Image& background) const;

  // A new image of the same rectangle and extent with f applied to every pixel.
  template <class F>
  Image mapped(F f) const {
    Image out = *this;
    for (Rgba& p : out.pixels_) p = f(p);
    return out;
  }

 private:
  PixelRect rect_;
  bool clamped_ = false;
  std::vector<Rgba> pixels_;
};

}  // namespace orvella
