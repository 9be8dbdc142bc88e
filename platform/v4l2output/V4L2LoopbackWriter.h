#pragma once
// Pictures written to a v4l2loopback device, so that every V4L2 application can open them as a
// camera. The device is found by its card label among the video nodes; it must offer the output
// side (with exclusive_caps=1 it does while no other program writes to it). It is set to a format
// V4L2 applications take, YUYV (NV12 when the device refuses YUYV), at the size asked for, 30
// frames a second; a device an application holds keeps the format it has, which is taken when it
// is one of these two. Every frame is converted into the device's format and size (fitted with
// black bars when its size differs) and written whole. The writer starts streaming on the output
// side, so that the module offers that side again once it closes, even while applications read.
//
// Where the module reports its readers (v4l2loopback's client-usage event, from 0.13 on), the
// writer knows how many applications read the device; older modules report nothing.
//
// Threads: one thread at a time (the owner guards it). write() allocates only when the frames'
// size changes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/YCbCrPicture.h"
#include "platform/v4l2output/V4L2OutputDevice.h"
#include "platform/video/PixelBuffer.h"

namespace orvella {

class V4L2LoopbackWriter {
 public:
  struct Format {
    YCbCrPictureFormat format = YCbCrPictureFormat::yuy2;
    int width = 0, height = 0;
    std::size_t bytesPerLine = 0;
    std::size_t sizeImage = 0;  // the bytes of one picture, as its readers count them
  };

  // v4l2loopback's client-usage event and its payload's first field (the number of readers).
  static constexpr std::uint32_t kClientUsageEvent = 0x08000000u + 0x08E00000u + 1u;

  // The device labelled `label`, set up for pictures of width × height; none, with the reason in
  // `error`, when there is none or it cannot be written.
  static std::unique_ptr<V4L2LoopbackWriter> open(V4L2OutputDevices& devices, const std::string& label, int width,
                                                  int height, std::string* error);
  ~V4L2LoopbackWriter();
  V4L2LoopbackWriter(const V4L2LoopbackWriter&) = delete;
  V4L2LoopbackWriter& operator=(const V4L2LoopbackWriter&) = delete;

  const std::string& path() const { return device_->path(); }
  const Format& format() const { return format_; }
  // Whether the module reports its readers.
  bool reportsReaders() const { return reportsReaders_; }
  // False once the device went away (a write or query failed for good); nothing works after.
  bool connected() const { return connected_; }
  // Whether the device offered its capture side when it was opened: it had a picture format
  // already, kept for the applications holding it (another writer's, or this program's before it
  // opened the device again).
  bool readableAtOpen() const { return readableAtOpen_; }

  // Writes a '420v' frame; false when it could not be (the device went away, or another format).
  bool write(const PixelBuffer& frame);
  // Takes the reader reports that came since the last call: the last count reported, if any.
  std::optional<std::uint32_t> takeReaderReports();

 private:
  V4L2LoopbackWriter(std::unique_ptr<V4L2OutputDevice> device, const Format& format, bool reportsReaders, bool readableAtOpen);
  void lost();

  std::unique_ptr<V4L2OutputDevice> device_;
  const Format format_;
  const YCbCrPictureLayout layout_;
  const bool reportsReaders_;
  const bool readableAtOpen_;
  bool connected_ = true;
  std::unique_ptr<YCbCrPictureWriter> writer_;  // for the last frame's size
  std::vector<std::uint8_t> picture_;
};

}  // namespace orvella
