#pragma once
// A webcam on a V4L2 node (/dev/videoN) as a capture device. Its formats are the '420v' sizes
// the node can deliver (see V4L2DeviceProbe); a stream opens the node, sets the size and frame
// rate, maps the driver's buffers and runs a capture thread of its own that waits for each frame
// with a timeout, converts it into a pooled '420v' buffer and hands it over. A node that goes away
// while streaming (or a camera marked disconnected) ends the stream once, through `ended`.
//
// Threads: any. `mutex_` guards the connection, the active format and the list of streams; each
// stream's own mutex guards its run and is held while a frame is handed over. A stream's mutex is
// never taken while `mutex_` is held.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/videocapture/V4L2DeviceProbe.h"
#include "platform/videocapture/OpenCaptureStreams.h"
#include "platform/videocapture/VideoCaptureDeviceSource.h"

namespace orvella {

class V4L2Camera final : public VideoCaptureDeviceSource, public std::enable_shared_from_this<V4L2Camera> {
 public:
  // `probe` is what the node at `devicePath` answered when it was found.
  static std::shared_ptr<V4L2Camera> create(std::string devicePath, std::string uniqueID, V4L2DeviceProbe probe);
  ~V4L2Camera() override;

  const std::string& devicePath() const { return devicePath_; }

  std::string uniqueID() const override { return uniqueID_; }
  std::string localizedName() const override { return probe_.card; }
  VideoCaptureDeviceType deviceType() const override { return VideoCaptureDeviceType::external; }
  std::vector<VideoCaptureFormat> formats() const override { return probe_.formats; }
  std::optional<VideoCaptureFormat> activeFormat() const override;
  bool isConnected() const override;
  std::unique_ptr<VideoCaptureStream> startStream(const VideoCaptureFormat& format, VideoCaptureStreamCallbacks callbacks,
                                                  std::string& error) override;

  // Disconnecting ends every open stream (their `ended` callbacks run on the calling thread).
  void setConnected(bool connected);

 private:
  class Stream;
  struct StreamState;
  V4L2Camera(std::string devicePath, std::string uniqueID, V4L2DeviceProbe probe);

  const std::string devicePath_;
  const std::string uniqueID_;
  const V4L2DeviceProbe probe_;
  mutable std::mutex mutex_;
  bool connected_ = true;
  std::size_t activeFormat_ = 0;
  OpenCaptureStreams<StreamState> streams_;
};

}  // namespace orvella
