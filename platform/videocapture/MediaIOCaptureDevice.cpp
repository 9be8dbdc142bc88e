/*
 * Presents a camera found through the media I/O system as a capture device identified by its UID.
 * Every query first finds the device's stream of direction 0 again through sourceStream(). It then
 * reads that stream's formats or active format index and converts each entry with captureFormat().
 * startStream() opens a MediaIOStreamReader for the UID and hands its frames to the caller's frame
 * callback. It returns a ReaderStream whose destruction stops the reader.
 */
#include "platform/videocapture/MediaIOCaptureDevice.h"

#include "platform/mediaio/MediaIOStreamReader.h"

namespace orvella {
namespace {

// Holds the running reader for the lifetime of the capture stream handed to the caller. Destroying
// it stops frame delivery.
class ReaderStream final : public VideoCaptureStream {
 public:
  explicit ReaderStream(std::shared_ptr<MediaIOStreamReader> reader) : reader_(std::move(reader)) {}
  ~ReaderStream() override { reader_->stop(); }

 private:
  std::shared_ptr<MediaIOStreamReader> reader_;
};

// The shortest frame duration gives the highest frame rate, and the longest gives the lowest. For
// example, min 1/30 s and max 1/15 s give 15 to 30 fps. A missing or non-positive min becomes 1/30
// s, and a missing max takes the min, so both rates are equal.
VideoCaptureFormat captureFormat(const MediaIOStreamFormat& f) {
  const double duration = f.minFrameDuration.isValid() && f.minFrameDuration.seconds() > 0 ? f.minFrameDuration.seconds()
                                                                                             : 1.0 / 30;
  const double slowest = f.maxFrameDuration.isValid() && f.maxFrameDuration.seconds() > 0 ? f.maxFrameDuration.seconds()
                                                                                            : duration;
  return {f.formatDescription.pixelFormat, f.formatDescription.width, f.formatDescription.height, 1.0 / slowest,
          1.0 / duration};
}

}  // namespace

MediaIOCaptureDevice::MediaIOCaptureDevice(std::shared_ptr<MediaIOSystem> system, std::string uid, std::string name)
    : system_(std::move(system)), uid_(std::move(uid)), name_(std::move(name)) {}

// Matches devices by their UID property, not by object id, and returns the first stream on that
// device with direction 0. Returns nothing when the device is gone.
std::optional<MediaIOObjectID> MediaIOCaptureDevice::sourceStream() const {
  for (MediaIOObjectID device : system_->devices()) {
    if (system_->stringProperty(device, MediaIOProperty::deviceUID) != uid_) continue;
    for (MediaIOObjectID stream : system_->streams(device)) {
      if (system_->integerProperty(stream, MediaIOProperty::streamDirection) == 0) return stream;
    }
  }
  return std::nullopt;
}

std::vector<VideoCaptureFormat> MediaIOCaptureDevice::formats() const {
  std::vector<VideoCaptureFormat> all;
  if (auto stream = sourceStream()) {
    for (const auto& f : system_->formats(*stream)) all.push_back(captureFormat(f));
  }
  return all;
}

std::optional<VideoCaptureFormat> MediaIOCaptureDevice::activeFormat() const {
  const auto stream = sourceStream();
  if (!stream) return std::nullopt;
  const auto all = system_->formats(*stream);
  const auto index = system_->integerProperty(*stream, MediaIOProperty::streamActiveFormatIndex);
  // A missing, negative or out-of-range active index gives no format rather than a wrong one.
  if (!index || *index < 0 || static_cast<std::size_t>(*index) >= all.size()) return std::nullopt;
  return captureFormat(all[static_cast<std::size_t>(*index)]);
}

bool MediaIOCaptureDevice::isConnected() const { return sourceStream().has_value(); }

// The requested format is not used: the reader always asks for NV12, and frames arrive on a new
// serial queue for this stream.
std::unique_ptr<VideoCaptureStream> MediaIOCaptureDevice::startStream(const VideoCaptureFormat&,
                                                                      VideoCaptureStreamCallbacks callbacks,
                                                                      std::string& error) {
  auto reader = MediaIOStreamReader::open(system_, uid_, PixelFormat::yuv420BiPlanarVideoRange,
                                          rt::DispatchQueue("orvella.mediaio.capture"));
  if (!reader) {
    error = name_ + " is not connected";
    return nullptr;
  }
  // Only the frame callback is moved into the reader's handler, which forwards each sample
  // unchanged.
  const std::int32_t status = reader->start([frame = std::move(callbacks.frame)](const VideoSampleBuffer& sample) {
    frame(sample);
  });
  if (status != kMediaIONoError) {
    // Stopped before being dropped, so a reader that failed to start leaves nothing running.
    reader->stop();
    error = name_ + " cannot start its stream (status " + std::to_string(status) + ")";
    return nullptr;
  }
  return std::make_unique<ReaderStream>(std::move(reader));
}

}  // namespace orvella
