#pragma once
// The main program's client of the camera extension's sink stream: finds the feeder device,
// starts its sink stream, takes the stream's buffer queue and enqueues every processed frame as
// a sample buffer of 1/30 s. It repairs itself: a lost device or a failed enqueue drops the
// connection, and the next frame asks for another try, no more often than every 2 s after a
// failed one. It also answers whether any application runs the public camera device.
//
// The frame path never waits for the extension: connecting, the 5 s liveness check and stopping a
// dropped stream are requests that may each take seconds with a hung extension, so they run on a
// queue of their own ("orvella.vcamsink"); a frame that finds no connection is dropped.
//
// Threads: send() runs on the capture queue "orvella.capture"; findDevice() is also called by the
// virtual camera manager on the main thread. `lock_` guards every field below it (and
// matchedDeviceUID) and is never held across a request to the extension, except the enqueue
// itself. The connectionChanged callback is called with `lock_` held: it must only hand the value
// on, never call back into the sink. cameraDeviceIsRunningSomewhere(), allDevices(), direction()
// and uid() touch no field. Times are on the monotonic clock.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediaio/MediaIOSystem.h"
#include "platform/mediaio/VideoFormatDescription.h"
#include "platform/mediaio/VirtualCameraDeviceUIDs.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

class VirtualCameraSinkConnection {
 public:
  explicit VirtualCameraSinkConnection(std::shared_ptr<MediaIOSystem> system);
  // Releases the queue and the format description; the stream stays started (the extension stops
  // it when this process's connection ends).
  ~VirtualCameraSinkConnection();
  VirtualCameraSinkConnection(const VirtualCameraSinkConnection&) = delete;
  VirtualCameraSinkConnection& operator=(const VirtualCameraSinkConnection&) = delete;

  // Installed once, right after creation, before any frame is sent.
  void setConnectionChanged(std::function<void(bool)> callback);

  // Wraps the frame in a sample buffer and enqueues it; a frame that cannot be delivered is dropped.
  void send(const PixelBufferRef& buffer, MediaTime presentationTime);
  // The first device, in target order, whose UID is a target UID; records which one matched.
  std::optional<MediaIOObjectID> findDevice();
  // Whether some process runs the public camera device; none when it is absent or the flag cannot be read.
  std::optional<bool> cameraDeviceIsRunningSomewhere();

  const std::vector<std::string>& targetDeviceUIDs() const { return targetDeviceUIDs_; }
  std::optional<std::string> matchedDeviceUID() const;
  bool isConnected() const;
  std::int64_t connectAttempts() const;

  static constexpr double kDiscoveryRetryInterval = 2.0;
  static constexpr double kLivenessCheckInterval = 5.0;

 private:
  struct Found {
    MediaIOObjectID device;
    std::string uid;
  };
  // The tasks on `worker_` reach the sink through the gate, which the destructor closes after a
  // task in progress finished.
  struct Gate {
    std::mutex mutex;
    VirtualCameraSinkConnection* sink = nullptr;
  };
  void post(void (VirtualCameraSinkConnection::*task)());
  void requestConnectLocked();
  void connect();       // worker_
  void checkLiveness();  // worker_
  void invalidateLocked();
  void logAttemptLocked(const std::string& message);
  std::optional<Found> discover();
  std::optional<MediaIOObjectID> findSinkStream(MediaIOObjectID device, const std::string& matchedUID);
  std::vector<MediaIOObjectID> allDevices();
  std::optional<std::uint32_t> direction(MediaIOObjectID stream);
  std::optional<std::string> uid(MediaIOObjectID device);

  const std::shared_ptr<MediaIOSystem> system_;
  const std::vector<std::string> targetDeviceUIDs_{VirtualCameraDeviceUIDs::feeder, VirtualCameraDeviceUIDs::camera};

  mutable std::mutex lock_;
  std::function<void(bool)> connectionChanged_;
  std::optional<std::string> matchedDeviceUID_;
  MediaIOObjectID deviceID_ = 0;
  MediaIOObjectID streamID_ = 0;
  std::shared_ptr<MediaIOBufferQueue> queue_;
  std::optional<VideoFormatDescription> formatDescription_;
  std::optional<rt::TimePoint> lastFailedDiscovery_;  // none: no attempt failed yet
  std::optional<rt::TimePoint> lastDeviceCheck_;
  bool connected_ = false;
  bool connectPending_ = false;
  bool checkPending_ = false;
  std::int64_t connectAttempts_ = 0;

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  rt::DispatchQueue worker_{"orvella.vcamsink"};
};

}  // namespace orvella
