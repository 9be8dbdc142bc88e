/*
 * Implements Image's value operations: each method copies or builds a new image and leaves the
 * receiver as it is. Pixels are stored row by row over rect_, and row and at index by absolute
 * coordinates, so every loop walks absolute x and y inside some rectangle. The clamped_ flag
 * decides what sample returns outside rect_. It also changes which rectangle cropped, scaled and
 * compositedOver produce. scaled runs two separable passes over Resampler taps, first along x and
 * then along y.
 */
#include "platform/image/Image.h"

#include <algorithm>
#include <cmath>

#include "platform/image/Resampler.h"

namespace orvella {

PixelRect PixelRect::intersection(const PixelRect& o) const {
  const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  const int x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  // Disjoint or merely touching rectangles give a zero-sized rectangle at the larger corner; e.g.
  // {0,0,4,4} with {4,0,2,2}: x0 = 4 and x1 = 4, so the width is 0.
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// A rectangle with a non-positive side is kept with a zero size, so the pixel count is never a
// product with a negative side.
Image::Image(const PixelRect& rect, const Rgba& fill)
    : rect_(rect.isEmpty() ? PixelRect{rect.x, rect.y, 0, 0} : rect),
      pixels_(static_cast<std::size_t>(rect_.width) * static_cast<std::size_t>(rect_.height), fill) {}

Rgba Image::sample(int x, int y) const {
  if (isEmpty()) return {};
  if (rect_.contains(x, y)) return at(x, y);
  if (!clamped_) return {};
  // Each axis is limited to the last covered pixel; e.g. rect {2,0,3,1}: x = -5 reads x = 2 and x
  // = 9 reads x = 4.
  return at(std::clamp(x, rect_.x, rect_.maxX() - 1), std::clamp(y, rect_.y, rect_.maxY() - 1));
}

Image Image::clampedToExtent() const {
  Image out = *this;
  // An empty image has no edge pixels to repeat, so it stays finite.
  out.clamped_ = !isEmpty();
  return out;
}

Image Image::cropped(const PixelRect& r) const {
  // A finite image lying wholly inside r is returned unchanged, because the rest of r would be
  // transparent anyway.
  if (!clamped_ && r.x <= rect_.x && r.y <= rect_.y && r.maxX() >= rect_.maxX() && r.maxY() >= rect_.maxY()) {
    return *this;
  }
  // A clamped image fills all of r with repeated edge pixels through sample; a finite one keeps
  // only the overlap. The result is always finite.
  const PixelRect target = clamped_ ? r : r.intersection(rect_);
  Image out(target);
  for (int y = target.y; y < target.maxY(); ++y) {
    Rgba* dst = out.row(y);
    for (int x = target.x; x < target.maxX(); ++x) dst[x - target.x] = sample(x, y);
  }
  return out;
}

Image Image::translated(int dx, int dy) const {
  Image out = *this;
  out.rect_.x += dx;
  out.rect_.y += dy;
  return out;
}

Image Image::scaled(double sx, double sy) const {
  if (isEmpty() || !(sx > 0) || !(sy > 0)) return {};
  // The origin is scaled too, because scaling is about the origin; e.g. x = 3 with sx = 0.5 gives
  // lround(1.5) = 2.
  const int x0 = static_cast<int>(std::lround(rect_.x * sx)), y0 = static_cast<int>(std::lround(rect_.y * sy));
  // The size is at least one pixel; e.g. width 3 at sx = 0.1 rounds to 0 and becomes 1.
  const int w = std::max(1, static_cast<int>(std::lround(rect_.width * sx)));
  const int h = std::max(1, static_cast<int>(std::lround(rect_.height * sy)));
  const Resampler rx(rect_.width, sx, w), ry(rect_.height, sy, h);
  // Horizontal pass per source row, then the vertical one.
  std::vector<Rgba> horizontal(static_cast<std::size_t>(w) * rect_.height);
  for (int y = 0; y < rect_.height; ++y) {
    const Rgba* src = row(rect_.y + y);
    Rgba* dst = horizontal.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      Rgba acc;
      for (auto* t = rx.begin(x); t != rx.end(x); ++t) acc += src[t->index] * t->weight;
      dst[x] = acc;
    }
  }
  // The result starts transparent, which the += accumulation of the vertical pass below relies on.
  Image out(PixelRect{x0, y0, w, h});
  out.clamped_ = clamped_;
  for (int y = 0; y < h; ++y) {
    Rgba* dst = out.row(y0 + y);
    for (auto* t = ry.begin(y); t != ry.end(y); ++t) {
      // t->index picks a row of the horizontally resampled buffer, not of the source.
      const Rgba* src = horizontal.data() + static_cast<std::size_t>(t->index) * w;
      for (int x = 0; x < w; ++x) dst[x] += src[x] * t->weight;
    }
  }
  return out;
}

Image Image::unpremultiplied() const {
  return mapped([](const Rgba& p) {
    // Zero, negative or NaN alpha leaves the pixel unchanged, so there is never a division by
    // zero.
    if (!(p.a > 0.0f)) return p;
    return Rgba{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
  });
}

Image Image::settingAlphaOne(const PixelRect& r) const {
  Image out = *this;
  // Only pixels inside both r and the image change, and the colour is not divided, so
  // premultiplied colour is taken as the colour at alpha 1.
  const PixelRect inside = r.intersection(rect_);
  for (int y = inside.y; y < inside.maxY(); ++y)
    for (int x = inside.x; x < inside.maxX(); ++x) out.at(x, y).a = 1.0f;
  return out;
}

Image Image::compositedOver(const Image& background) const {
  PixelRect target = background.rect_;
  // A clamped background keeps its own rectangle, and an empty source leaves the background's
  // rectangle as it is.
  if (!background.clamped_ && !isEmpty()) {
    if (background.isEmpty()) {
      target = rect_;
    } else {
      const int x0 = std::min(rect_.x, target.x), y0 = std::min(rect_.y, target.y);
      const int x1 = std::max(rect_.maxX(), target.maxX()), y1 = std::max(rect_.maxY(), target.maxY());
      // The union of both rectangles; e.g. source {0,0,2,2} over background {1,1,2,2} gives
      // {0,0,3,3}.
      target = {x0, y0, x1 - x0, y1 - y0};
    }
  }
  Image out = background;
  if (!(background.rect_ == target)) {
    // The enlarged result starts transparent, and each background row is copied at the offset
    // background.rect_.x - target.x.
    out = Image(target);
    for (int y = background.rect_.y; y < background.rect_.maxY(); ++y) {
      std::copy(background.row(y), background.row(y) + background.rect_.width, out.row(y) + (background.rect_.x - target.x));
    }
  }
  // Building Image(target) reset the flag, so it is copied from the background again.
  out.clamped_ = background.clamped_;
  // Only the source's own rectangle is blended; everywhere else the result is the background.
  const PixelRect over = rect_.intersection(out.rect_);
  for (int y = over.y; y < over.maxY(); ++y) {
    for (int x = over.x; x < over.maxX(); ++x) {
      const Rgba& s = at(x, y);
      Rgba& d = out.at(x, y);
      // Premultiplied source-over: a source alpha of 0.25 keeps 75 % of the background on top of
      // the source colour.
      d = s + d * (1.0f - s.a);
    }
  }
  return out;
}

}  // namespace orvella
