#pragma once
// A deterministic segmenter for tests: the mask is a function of the position (0...1 across the
// frame each way), at a chosen resolution; it can be told to fail, and it counts its requests.
#include <cstdint>
#include <functional>

#include "platform/segmentation/PersonSegmenter.h"

namespace orvella {

class FakePersonSegmenter final : public PersonSegmenter {
 public:
  using MaskFunction = std::function<std::uint8_t(double u, double v)>;

  FakePersonSegmenter(int maskWidth, int maskHeight, MaskFunction mask);

  void setFailing(bool failing) { failing_ = failing; }
  int requestCount() const { return requests_; }
  // The frame of the last request (for checking which buffer was segmented).
  const PixelBuffer* lastFrame() const { return lastFrame_; }

  PixelBufferRef personMask(const PixelBuffer& frame) override;

 private:
  int width_;
  int height_;
  MaskFunction mask_;
  bool failing_ = false;
  int requests_ = 0;
  const PixelBuffer* lastFrame_ = nullptr;
};

}  // namespace orvella
