#pragma once
// What a V4L2 node tells about itself: whether it is a video capture device, its card name and bus,
// and the '420v' formats the capture layer can offer from it. Each offered size is taken from the
// source pixel format (NV12, YUYV or MJPEG) with the highest frame rate at that size; a tie goes
// to the format that is cheapest to convert (NV12, then YUYV, then MJPEG). Only even sizes are
// offered (4:2:0 chroma needs them); sizes come from discrete frame sizes, or from the common
// webcam sizes that fit a stepwise range.
//
// The ioctl calls go through a function so that a test can answer them from a table.
//
// Threads: pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/v4l2/V4L2Node.h"
#include "platform/videocapture/VideoCaptureFormat.h"

namespace orvella {

struct V4L2DeviceProbe {
  std::string card;
  std::string busInfo;
  // '420v' formats, smallest first.
  std::vector<VideoCaptureFormat> formats;
  // The V4L2 pixel format each of `formats` is captured in.
  std::vector<std::uint32_t> sourcePixelFormats;
  // Index into `formats` of the size the node is set to now, when it is one of them.
  std::optional<std::size_t> currentFormat;
};

// None when the node is no video capture device (metadata and output nodes, failing queries).
std::optional<V4L2DeviceProbe> probeV4L2Device(const V4L2Ioctl& ioctl);

// True for the V4L2 pixel formats frames can be converted from.
bool isConvertibleV4L2PixelFormat(std::uint32_t fourcc);

}  // namespace orvella
