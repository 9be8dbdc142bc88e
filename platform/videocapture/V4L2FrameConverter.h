#pragma once
// Turns one frame as a V4L2 camera delivers it (NV12, YUYV or MJPEG) into a '420v' pixel buffer.
// NV12 and YUYV keep their samples (YUYV's chroma is averaged over each pair of rows); MJPEG is
// decoded with libavcodec and its full-range samples are scaled to video range.
//
// Threads: one converter is used by one thread at a time (the capture thread of its stream).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/video/PixelBuffer.h"

namespace orvella {

class V4L2FrameConverter {
 public:
  // None for a pixel format that cannot be converted, an odd size, or a decoder that cannot be
  // had. `bytesPerLine` is the driver's row stride of the uncompressed formats (0: packed).
  static std::unique_ptr<V4L2FrameConverter> create(std::uint32_t fourcc, int width, int height,
                                                    std::size_t bytesPerLine);
  ~V4L2FrameConverter();
  V4L2FrameConverter(const V4L2FrameConverter&) = delete;
  V4L2FrameConverter& operator=(const V4L2FrameConverter&) = delete;

  // Writes the frame of `size` bytes at `data` into `to` (a '420v' buffer of the converter's
  // size). False for a short, corrupt or wrongly sized frame; `to` is then unspecified.
  bool convert(const std::uint8_t* data, std::size_t size, PixelBuffer& to);

 private:
  struct Decoder;
  V4L2FrameConverter(std::uint32_t fourcc, int width, int height, std::size_t bytesPerLine);
  bool convertNV12(const std::uint8_t* data, std::size_t size, PixelBuffer& to) const;
  bool convertYUYV(const std::uint8_t* data, std::size_t size, PixelBuffer& to) const;
  bool convertMJPEG(const std::uint8_t* data, std::size_t size, PixelBuffer& to);

  const std::uint32_t fourcc_;
  const int width_;
  const int height_;
  const std::size_t bytesPerLine_;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace orvella
