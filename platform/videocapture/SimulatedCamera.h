#pragma once
// A camera without hardware: it films SimulatedCameraScene at the frame size a session asks for,
// stamping each frame with the host clock, on a serial queue of its own ("orvella.simcamera",
// one per stream) at its frame rate. Under a test's deterministic loop the frames follow the
// virtual clock. SimulatedCameras plugs and unplugs it; unplugging ends its streams.
//
// Threads: any. `mutex_` guards the connection, the active format and the list of streams; each
// stream's own mutex guards its run and is held while a frame is rendered and handed over. A
// stream's mutex is never taken while `mutex_` is held.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/videocapture/RgbaImage.h"
#include "platform/videocapture/OpenCaptureStreams.h"
#include "platform/videocapture/VideoCaptureDeviceSource.h"

namespace orvella {

class SimulatedCamera final : public VideoCaptureDeviceSource, public std::enable_shared_from_this<SimulatedCamera> {
 public:
  struct Config {
    std::string uniqueID;
    std::string name = "USB 2.0 Camera";
    VideoCaptureDeviceType deviceType = VideoCaptureDeviceType::external;
    // The frame sizes it delivers ('420v'); the last one is active until a stream asks for another.
    std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1920, 1080}};
    double frameRate = 30;
    // The wall colour of its scene.
    std::uint32_t sceneVariant = 0;
    // None: the standard person.
    std::shared_ptr<const RgbaImage> person;
  };

  static std::shared_ptr<SimulatedCamera> create(Config config);
  ~SimulatedCamera() override;

  const Config& config() const { return config_; }

  std::string uniqueID() const override { return config_.uniqueID; }
  std::string localizedName() const override { return config_.name; }
  VideoCaptureDeviceType deviceType() const override { return config_.deviceType; }
  std::vector<VideoCaptureFormat> formats() const override;
  std::optional<VideoCaptureFormat> activeFormat() const override;
  bool isConnected() const override;
  std::unique_ptr<VideoCaptureStream> startStream(const VideoCaptureFormat& format, VideoCaptureStreamCallbacks callbacks,
                                                  std::string& error) override;

  // Disconnecting ends every open stream (their `ended` callbacks run on the calling thread).
  void setConnected(bool connected);
  // Frames delivered over the camera's life, and streams open now.
  std::int64_t framesDelivered() const;
  int openStreamCount() const;

 private:
  class Stream;
  struct StreamState;
  explicit SimulatedCamera(Config config);

  const Config config_;
  mutable std::mutex mutex_;
  bool connected_ = true;
  std::size_t activeFormat_;
  OpenCaptureStreams<StreamState> streams_;
  std::atomic<std::int64_t> delivered_{0};
};

}  // namespace orvella
