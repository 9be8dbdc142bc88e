#pragma once
// The main program's client of the camera extension's sink stream: finds the feeder device,
// starts its sink stream, takes the stream's buffer queue and enqueues every processed frame as
// a sample buffer of 1/30 s. It repairs itself: a lost device or a failed enqueue drops the
// connection, and the next frame tries again, no more often than every 2 s after a failed try.
// It also answers whether any application runs the public camera device.
//
// Threads: send() runs on the capture queue "orvella.capture"; findDevice() is also called by the
// virtual camera manager on the main thread. Both take `lock_`, which guards every field below it
// (and matchedDeviceUID). The connectionChanged callback is called with `lock_` held: it must only
// hand the value on, never call back into the sink. cameraDeviceIsRunningSomewhere(), allDevices(),
// direction() and uid() touch no field. Times are on the monotonic clock.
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
  bool connectLocked();
  void verifyDeviceStillPresentLocked();
  void invalidateLocked();
  void logAttempt(const std::string& message);
  std::optional<MediaIOObjectID> findDeviceLocked();
  std::optional<MediaIOObjectID> findSinkStream(MediaIOObjectID device);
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
  std::int64_t connectAttempts_ = 0;
};

}  // namespace orvella
