#pragma once
// One format a capture device offers: pixel format, size and the frame rates it runs at.
#include <string>

#include "platform/video/PixelBuffer.h"

namespace orvella {

struct VideoCaptureFormat {
  PixelFormat pixelFormat = PixelFormat::yuv420BiPlanarVideoRange;
  int width = 0;
  int height = 0;
  double minFrameRate = 30;
  double maxFrameRate = 30;

  // The text a log line shows for it, e.g. "'vide'/'420v' 1920x1080, { 30 fps }".
  std::string description() const;
  friend bool operator==(const VideoCaptureFormat&, const VideoCaptureFormat&) = default;
};

}  // namespace orvella
