#pragma once
// A video format description: pixel format and dimensions of the image buffers a sample buffer
// carries, and the sample-buffer constructor that checks a buffer against its description.
#include <cstdint>
#include <optional>

#include "platform/video/PixelBuffer.h"

namespace orvella {

struct VideoFormatDescription {
  PixelFormat pixelFormat = PixelFormat::yuv420BiPlanarVideoRange;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // None for sizes no pixel buffer can have.
  static std::optional<VideoFormatDescription> make(PixelFormat format, std::int32_t width, std::int32_t height);
  static std::optional<VideoFormatDescription> forImageBuffer(const PixelBuffer& buffer);
  bool matches(const PixelBuffer& buffer) const;

  friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;
};

struct SampleTiming {
  MediaTime duration;
  MediaTime presentationTimeStamp;
  MediaTime decodeTimeStamp;
};

// A ready sample buffer around the image buffer; none when there is no image or it does not
// match the description.
std::optional<VideoSampleBuffer> createSampleBufferForImageBuffer(const PixelBufferRef& image,
                                                                  const VideoFormatDescription& description,
                                                                  const SampleTiming& timing);

}  // namespace orvella
