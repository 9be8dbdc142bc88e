#pragma once
// A camera published through media I/O (such as the camera extension's "Orvella Camera") as a
// capture device: read as an ordinary capture client reads it, its source stream started and its
// frames handed on as they arrive, in the size and format the publisher sends (a client cannot
// change the publisher's format). Named by the device's UID; an external camera.
//
// Threads: any. Frames are delivered on the serial queue "orvella.mediaio.capture" of each stream.
#include <memory>
#include <optional>
#include <string>

#include "platform/mediaio/MediaIOSystem.h"
#include "platform/videocapture/VideoCaptureDeviceSource.h"

namespace orvella {

class MediaIOCaptureDevice final : public VideoCaptureDeviceSource {
 public:
  MediaIOCaptureDevice(std::shared_ptr<MediaIOSystem> system, std::string uid, std::string name);

  std::string uniqueID() const override { return uid_; }
  std::string localizedName() const override { return name_; }
  VideoCaptureDeviceType deviceType() const override { return VideoCaptureDeviceType::external; }
  std::vector<VideoCaptureFormat> formats() const override;
  std::optional<VideoCaptureFormat> activeFormat() const override;
  bool isConnected() const override;
  std::unique_ptr<VideoCaptureStream> startStream(const VideoCaptureFormat& format, VideoCaptureStreamCallbacks callbacks,
                                                  std::string& error) override;

 private:
  // The device's first source stream, looked up afresh (ids change when the publisher restarts).
  std::optional<MediaIOObjectID> sourceStream() const;

  const std::shared_ptr<MediaIOSystem> system_;
  const std::string uid_;
  const std::string name_;
};

}  // namespace orvella
