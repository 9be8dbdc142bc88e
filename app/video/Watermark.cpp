/*
 * Draws a fixed text line once into an image, then composites it into the bottom-right corner of
 * frames, either as RGBA images or straight into bi-planar video-range YUV buffers. The
 * constructor precomputes per-pixel luma, chroma and coverage from the image. drawOnto reads those
 * tables in the same row-major order, writing luma per pixel and chroma per 2×2 block.
 */
#include "app/video/Watermark.h"

#include <algorithm>

#include "platform/image/ColorConversion.h"
#include "platform/image/TextRenderer.h"

namespace orvella {

std::optional<Watermark> Watermark::make() {
  TextStyle style;
  style.family = "sans-serif";
  style.weight = 180;  // semibold
  style.pixelSize = 26;
  style.color = {1, 1, 1};
  style.alpha = 0.72f;
  style.shadow = TextShadow{{0, 0, 0}, 0.65f, 3, 0, 1};
  style.margin = 8;
  auto image = TextRenderer::render(kText, style);
  // The text renderer may yield nothing, and then no watermark exists at all.
  if (!image) return std::nullopt;
  return Watermark(std::move(*image));
}

Watermark::Watermark(Image image) : image_(std::move(image)) {
  // Computed in size_t so the pixel count cannot overflow int; the loops below fill entries row by
  // row, matching the index used by drawOnto.
  const std::size_t n = static_cast<std::size_t>(image_.width()) * image_.height();
  l_.resize(n);
  u_.resize(n);
  v_.resize(n);
  a_.resize(n);
  std::size_t i = 0;
  for (int y = image_.rect().y; y < image_.rect().maxY(); ++y) {
    for (int x = image_.rect().x; x < image_.rect().maxX(); ++x, ++i) {
      const Rgba p = image_.at(x, y);
      const float l = ColorConversion::luma(p.rgb());
      l_[i] = l;
      u_[i] = (p.b - l) / 1.8556f;
      v_[i] = (p.r - l) / 1.5748f;
      a_[i] = p.a;
    }
  }
}

// For a 1920×1080 frame and a 300×42 image this gives x = 1602, y = 1020.
PixelRect Watermark::placement(int frameWidth, int frameHeight) const {
  return {frameWidth - image_.width() - kMargin, frameHeight - image_.height() - kMargin, image_.width(),
          image_.height()};
}

Image Watermark::compositedOver(const Image& frame) const {
  // The frame's right and bottom edges stand in for its size, so the position is absolute; the
  // image is moved onto it, and the result is cropped back to the frame's bounds.
  const PixelRect at = placement(frame.rect().maxX(), frame.rect().maxY());
  return image_.translated(at.x - image_.rect().x, at.y - image_.rect().y).compositedOver(frame).cropped(frame.rect());
}

void Watermark::drawOnto(PixelBuffer& frame) const {
  if (frame.format() != PixelFormat::yuv420BiPlanarVideoRange) return;
  const PixelRect at = placement(frame.width(), frame.height());
  // The rectangle can start at negative coordinates on frames smaller than the image plus margin,
  // so only its overlap with the frame is written.
  const PixelRect clip = at.intersection({0, 0, frame.width(), frame.height()});
  if (clip.isEmpty()) return;
  // Indexes relative to the full placement, not the clip, so edge pixels still find their own
  // table entries.
  auto index = [&](int x, int y) { return static_cast<std::size_t>(y - at.y) * at.width + (x - at.x); };
  for (int y = clip.y; y < clip.maxY(); ++y) {
    std::uint8_t* luma = frame.baseAddress(0) + static_cast<std::size_t>(y) * frame.bytesPerRow(0);
    for (int x = clip.x; x < clip.maxX(); ++x) {
      const std::size_t i = index(x, y);
      if (a_[i] <= 0.0f) continue;
      // Premultiplied source-over in video range: luma 0 to 1 maps to bytes 16 to 235, and the
      // frame keeps (1 − alpha) of its distance from 16.
      luma[x] = ColorConversion::toByte(16.0f + 219.0f * l_[i] + (1.0f - a_[i]) * (luma[x] - 16.0f));
    }
  }
  // Blocks touched by the watermark: chroma from the mean coverage and colour of their pixels.
  for (int by = clip.y / 2; by <= (clip.maxY() - 1) / 2; ++by) {
    std::uint8_t* c = frame.baseAddress(1) + static_cast<std::size_t>(by) * frame.bytesPerRow(1);
    for (int bx = clip.x / 2; bx <= (clip.maxX() - 1) / 2; ++bx) {
      float a = 0, u = 0, v = 0;
      int n = 0;
      // The min caps odd-sized frames' last block at one row or column; n still counts pixels
      // outside the watermark, so partly covered blocks get a diluted mean coverage.
      for (int y = 2 * by; y < std::min(2 * by + 2, frame.height()); ++y) {
        for (int x = 2 * bx; x < std::min(2 * bx + 2, frame.width()); ++x, ++n) {
          if (!at.contains(x, y)) continue;
          const std::size_t i = index(x, y);
          a += a_[i];
          u += u_[i];
          v += v_[i];
        }
      }
      if (a <= 0.0f) continue;
      a /= n;
      // The first byte of each pair takes u, the second v; with mean coverage 0.5 the frame keeps
      // half its chroma's distance from 128.
      c[2 * bx] = ColorConversion::toByte(128.0f + 224.0f * u / n + (1.0f - a) * (c[2 * bx] - 128.0f));
      c[2 * bx + 1] = ColorConversion::toByte(128.0f + 224.0f * v / n + (1.0f - a) * (c[2 * bx + 1] - 128.0f));
    }
  }
}

}  // namespace orvella
