/*
 * Builds and checks format descriptions, and wraps an image buffer into a sample buffer only when
 * it fits its description.
 */
#include "platform/mediaio/VideoFormatDescription.h"

namespace orvella {

std::optional<VideoFormatDescription> VideoFormatDescription::make(PixelFormat format, std::int32_t width,
                                                                   std::int32_t height) {
  // Validity is whatever PixelBufferLayout accepts for this format and size; the layout itself is
  // discarded.
  if (!PixelBufferLayout::make(format, width, height)) return std::nullopt;
  return VideoFormatDescription{format, width, height};
}

std::optional<VideoFormatDescription> VideoFormatDescription::forImageBuffer(const PixelBuffer& buffer) {
  return make(buffer.format(), buffer.width(), buffer.height());
}

bool VideoFormatDescription::matches(const PixelBuffer& buffer) const {
  return buffer.format() == pixelFormat && buffer.width() == width && buffer.height() == height;
}

std::optional<VideoSampleBuffer> createSampleBufferForImageBuffer(const PixelBufferRef& image,
                                                                  const VideoFormatDescription& description,
                                                                  const SampleTiming& timing) {
  // A null image, or any difference in format, width or height, gives none.
  if (!image || !description.matches(*image)) return std::nullopt;
  // Timing fields are reordered to the buffer's order: presentation time, duration, then decode
  // time.
  return VideoSampleBuffer{image, timing.presentationTimeStamp, timing.duration, timing.decodeTimeStamp};
}

}  // namespace orvella
