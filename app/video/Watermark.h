#pragma once
// The watermark: one short line of text, drawn once, composited over the bottom-right corner of
// every processed frame with 18-pixel margins (the picture carries its own 8-pixel margin around
// the text).
//
// Text: the system's sans-serif face at 26 pixels, semibold, white at alpha 0.72, over a black
// shadow at alpha 0.65 with blur radius 3, one pixel below.
//
// Threads: immutable once made; drawOnto() from the capture queue.
#include <optional>
#include <string_view>

#include "platform/image/Image.h"
#include "platform/video/PixelBuffer.h"

namespace orvella {

class Watermark {
 public:
  static constexpr std::string_view kText = "made with Orvella";
  static constexpr int kMargin = 18;

  // Draws the text; none when no font can be had.
  static std::optional<Watermark> make();
  explicit Watermark(Image image);

  const Image& image() const { return image_; }
  // The watermark's rectangle on a frame of the given size: x = width - w - 18, y = height - h - 18.
  PixelRect placement(int frameWidth, int frameHeight) const;

  // The reference: source-over onto the frame image (placed on its rectangle).
  Image compositedOver(const Image& frame) const;
  // The same straight onto a '420v' frame: each pixel's luma, each block's chroma from the mean
  // of its pixels' coverage and colour.
  void drawOnto(PixelBuffer& frame) const;

 private:
  Image image_;
  // Per pixel, premultiplied colour in centred luma/chroma and alpha.
  std::vector<float> l_, u_, v_, a_;
};

}  // namespace orvella
