#pragma once
// Person segmentation of camera frames: for each frame, synchronously, a one-component 8-bit mask
// in which high values mark the person.
//
// Threads: a segmenter serves one thread at a time (the capture queue "orvella.capture").
#include "platform/video/PixelBuffer.h"

namespace orvella {

class PersonSegmenter {
 public:
  virtual ~PersonSegmenter() = default;
  // An 'L008' mask of the '420v' frame at the segmenter's own resolution, 0 background ... 255
  // person; none when the frame cannot be segmented.
  virtual PixelBufferRef personMask(const PixelBuffer& frame) = 0;
};

}  // namespace orvella
