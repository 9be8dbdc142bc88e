/*
 * Converts between PixelBuffer bytes and Image floats for three pixel formats, and builds a BGRA
 * preview. makeImage walks each plane row by bytesPerRow and decodes it into an image at the
 * origin. render reads the image only through sample, so pixels outside the image come out
 * transparent, or as the edge pixel when the image is clamped. It then encodes each buffer pixel.
 * createPreview samples a rectangle the same way and writes opaque BGRA bytes.
 */
#include "platform/image/ImageContext.h"

#include <algorithm>

#include "platform/image/ColorConversion.h"

namespace orvella::ImageContext {
namespace {

using ColorConversion::toByte;
using ColorConversion::unitToByte;

}  // namespace

Image makeImage(const PixelBuffer& buffer) {
  const int w = buffer.width(), h = buffer.height();
  Image image(PixelRect{0, 0, w, h});
  for (int y = 0; y < h; ++y) {
    Rgba* out = image.row(y);
    // Row starts step by bytesPerRow rather than by width, because rows can be padded.
    const std::uint8_t* p = buffer.baseAddress(0) + static_cast<std::size_t>(y) * buffer.bytesPerRow(0);
    switch (buffer.format()) {
      case PixelFormat::yuv420BiPlanarVideoRange: {
        // There is one chroma row per two luma rows, holding interleaved Cb, Cr pairs. x / 2 * 2
        // is the Cb byte of the pixel's pair; e.g. x = 5 reads bytes 4 and 5.
        const std::uint8_t* c = buffer.baseAddress(1) + static_cast<std::size_t>(y / 2) * buffer.bytesPerRow(1);
        for (int x = 0; x < w; ++x) out[x] = Rgba::opaque(ColorConversion::fromYCbCrUnclamped(p[x], c[x / 2 * 2], c[x / 2 * 2 + 1]));
        break;
      }
      case PixelFormat::bgra32:
        // Bytes arrive in the order B, G, R, A and are reordered into r, g, b, a.
        for (int x = 0; x < w; ++x) out[x] = {p[4 * x + 2] / 255.0f, p[4 * x + 1] / 255.0f, p[4 * x] / 255.0f, p[4 * x + 3] / 255.0f};
        break;
      case PixelFormat::oneComponent8:
        for (int x = 0; x < w; ++x) out[x] = {p[x] / 255.0f, p[x] / 255.0f, p[x] / 255.0f, 1.0f};
        break;
    }
  }
  return image;
}

void render(const Image& image, PixelBuffer& buffer) {
  const int w = buffer.width(), h = buffer.height();
  // sample, not at, so buffer pixels outside the image read as transparent, i.e. zero.
  auto pixel = [&](int x, int y) { return image.sample(x, y); };
  switch (buffer.format()) {
    case PixelFormat::yuv420BiPlanarVideoRange:
      // One iteration per chroma sample, covering up to 2x2 luma pixels. The min(h, ...) and
      // min(w, ...) bounds trim blocks at odd sizes; e.g. at width 59 the last block has one
      // column, so n is 2 there.
      for (int by = 0; by < buffer.planeHeight(1); ++by) {
        std::uint8_t* c = buffer.baseAddress(1) + static_cast<std::size_t>(by) * buffer.bytesPerRow(1);
        for (int bx = 0; bx < buffer.planeWidth(1); ++bx) {
          float cb = 0, cr = 0;
          int n = 0;
          for (int y = 2 * by; y < std::min(h, 2 * by + 2); ++y) {
            std::uint8_t* l = buffer.baseAddress(0) + static_cast<std::size_t>(y) * buffer.bytesPerRow(0);
            for (int x = 2 * bx; x < std::min(w, 2 * bx + 2); ++x) {
              const auto ycc = ColorConversion::toYCbCr(pixel(x, y).rgb());
              l[x] = toByte(ycc.y);
              cb += ycc.cb;
              cr += ycc.cr;
              ++n;
            }
          }
          // Chroma is the mean over the pixels actually inside the block, not a fixed division by
          // four.
          c[2 * bx] = toByte(cb / n);
          c[2 * bx + 1] = toByte(cr / n);
        }
      }
      break;
    case PixelFormat::bgra32:
      for (int y = 0; y < h; ++y) {
        std::uint8_t* p = buffer.baseAddress(0) + static_cast<std::size_t>(y) * buffer.bytesPerRow(0);
        for (int x = 0; x < w; ++x) {
          const Rgba c = pixel(x, y);
          p[4 * x] = unitToByte(c.b);
          p[4 * x + 1] = unitToByte(c.g);
          p[4 * x + 2] = unitToByte(c.r);
          p[4 * x + 3] = unitToByte(c.a);
        }
      }
      break;
    case PixelFormat::oneComponent8:
      for (int y = 0; y < h; ++y) {
        std::uint8_t* p = buffer.baseAddress(0) + static_cast<std::size_t>(y) * buffer.bytesPerRow(0);
        for (int x = 0; x < w; ++x) p[x] = unitToByte(ColorConversion::luma(pixel(x, y).rgb()));
      }
      break;
  }
}

PreviewImage createPreview(const Image& image, const PixelRect& rect) {
  // An empty rectangle gives a default preview without allocating.
  if (rect.isEmpty()) return {};
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(rect.width) * rect.height * 4);
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const Rgba c = image.sample(rect.x + x, rect.y + y);
      std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * rect.width + x) * 4;
      p[0] = unitToByte(c.b);
      p[1] = unitToByte(c.g);
      p[2] = unitToByte(c.r);
      // Alpha is ignored and premultiplied colour is written as it is, so transparent areas show
      // as black.
      p[3] = 255;
    }
  }
  return PreviewImage(rect.width, rect.height, std::move(bgra));
}

}  // namespace orvella::ImageContext
