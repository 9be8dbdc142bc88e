/*
 * Builds a one-component 8-bit mask by sampling a caller-given function at each pixel. It counts
 * every request and keeps the last frame's address, even when it fails.
 */
#include "platform/segmentation/FakePersonSegmenter.h"

namespace orvella {

FakePersonSegmenter::FakePersonSegmenter(int maskWidth, int maskHeight, MaskFunction mask)
    : width_(maskWidth), height_(maskHeight), mask_(std::move(mask)) {}

PixelBufferRef FakePersonSegmenter::personMask(const PixelBuffer& frame) {
  ++requests_;
  lastFrame_ = &frame;
  if (failing_) return nullptr;
  auto out = PixelBuffer::create(PixelFormat::oneComponent8, width_, height_);
  if (!out) return nullptr;
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = out->baseAddress(0) + static_cast<std::size_t>(y) * out->bytesPerRow(0);
    // Samples at pixel centres in normalised coordinates: with a width of 4, column 0 gives 0.125
    // and column 3 gives 0.875.
    for (int x = 0; x < width_; ++x) row[x] = mask_((x + 0.5) / width_, (y + 0.5) / height_);
  }
  return out;
}

}  // namespace orvella
