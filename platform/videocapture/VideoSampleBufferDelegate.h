#pragma once
// Receives the frames of a video data output, on the queue the output was given.
#include "platform/video/PixelBuffer.h"

namespace orvella {

class VideoSampleBufferDelegate {
 public:
  virtual ~VideoSampleBufferDelegate() = default;
  virtual void captureOutput(const VideoSampleBuffer& sample) = 0;
};

}  // namespace orvella
