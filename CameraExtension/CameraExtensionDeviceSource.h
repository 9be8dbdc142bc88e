#pragma once
// The camera device's source and the owner of everything the extension publishes: the public
// camera device "Orvella Camera" with its source stream, the hidden feeder device with its sink
// stream, their formats, and all state that streaming shares: client counts, the sink clients,
// the last sink frame's time, the active format, the placeholder pool and timer.
//
// Threads: the media I/O layer calls the device and streaming operations on its own threads,
// concurrently with the consume completions (on the layer's consume queue) and with
// `timerQueue_`, which runs the placeholder ticks and the 10 ms sink retries. `stateLock_` guards
// every field marked below; it is held only to read or change them (and for one pool rebuild on a
// size change), never while a timer is started or cancelled, a buffer is taken, a frame is drawn,
// retimed or sent, the system is notified or a line is logged. There is no other lock and no
// nesting.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CameraExtension/CameraExtensionBufferPool.h"
#include "CameraExtension/DispatchTimer.h"
#include "platform/mediaio/MediaIODevice.h"
#include "platform/mediaio/MediaIODeviceSource.h"
#include "platform/mediaio/VideoFormatDescription.h"
#include "platform/oslog/LogRateLimiter.h"

namespace orvella {

class CameraExtensionFeederDeviceSource;
class CameraExtensionStreamSource;
class CameraExtensionSinkStreamSource;

class CameraExtensionDeviceSource final : public MediaIODeviceSource,
                                          public std::enable_shared_from_this<CameraExtensionDeviceSource> {
 public:
  // Builds both devices with their streams; stops the process when a format description or a
  // stream cannot be made.
  static std::shared_ptr<CameraExtensionDeviceSource> create(const std::string& localizedName);
  ~CameraExtensionDeviceSource() override;
  CameraExtensionDeviceSource(const CameraExtensionDeviceSource&) = delete;
  CameraExtensionDeviceSource& operator=(const CameraExtensionDeviceSource&) = delete;

  const std::shared_ptr<MediaIODevice>& device() const { return device_; }
  const std::shared_ptr<MediaIODevice>& feederDevice() const { return feederDevice_; }

  MediaIOPropertySet availableProperties() const override;
  MediaIOPropertyValues deviceProperties(const MediaIOPropertySet& properties) override;
  MediaIOStatus setDeviceProperties(const MediaIOPropertyValues& values) override;

  std::int64_t activeResolutionIndex() const;

  // Source stream: one call per client start and stop.
  void startSourceStreaming();
  void stopSourceStreaming();
  // Sink stream: one call per client start and stop. The client that started last among those
  // still running is the one whose buffers are consumed; when it stops, the one before takes over.
  void startSinkStreaming(const MediaIOClientRef& client);
  void stopSinkStreaming(const MediaIOClientRef& client);

  static constexpr std::size_t kBufferAllocationThreshold = 5;

  // Paints the placeholder picture into a '420v' buffer of any size (the extension's other
  // outputs show it too).
  static void drawPlaceholder(PixelBuffer& buffer);

 private:
  explicit CameraExtensionDeviceSource(const std::string& localizedName);

  struct SinkClient {
    MediaIOClientRef client;
    std::uint32_t starts = 0;
    std::uint64_t lastStart = 0;  // order of its latest start
    std::uint64_t chain = 0;      // the consume chain that runs for it; 0 = none
  };

  // Sink consumption and forwarding.
  void consumeBuffer(const MediaIOClientRef& client, std::uint64_t chain);
  void consumed(const MediaIOClientRef& client, std::uint64_t chain, std::optional<VideoSampleBuffer> sample,
                std::uint64_t sequenceNumber);
  std::optional<VideoSampleBuffer> retimed(const VideoSampleBuffer& sample, const MediaTime& time);
  void noteSinkFrameDimensions(std::int32_t width, std::int32_t height);
  void rebuildBufferPool(std::int64_t index);  // stateLock_ held (or not yet shared)
  // Under stateLock_: makes `client` the consumed one when it still runs, and gives it a chain
  // when it has none; returns the chain to begin, or 0.
  std::uint64_t adoptSinkClientLocked(SinkClient& entry);
  SinkClient* findSinkClientLocked(const MediaIOClientRef& client);

  // Placeholder frames.
  std::shared_ptr<DispatchTimer> makePlaceholderTimer();
  void emitPlaceholderFrameIfNeeded();

  std::shared_ptr<MediaIODevice> device_;
  std::shared_ptr<MediaIODevice> feederDevice_;
  std::shared_ptr<CameraExtensionFeederDeviceSource> feederDeviceSource_;
  std::shared_ptr<CameraExtensionStreamSource> sourceStreamSource_;
  std::shared_ptr<CameraExtensionSinkStreamSource> sinkStreamSource_;
  std::vector<VideoFormatDescription> videoDescriptions_;  // immutable after construction
  std::vector<MediaIOStreamFormat> streamFormats_;         // immutable after construction
  const rt::DispatchQueue timerQueue_;
  LogRateLimiter allocationFailureLog_{3, rt::seconds(10)};
  LogRateLimiter resolutionSwitchLog_{10, rt::seconds(10)};

  mutable std::mutex stateLock_;
  std::int64_t activeResolutionIndex_ = 1;                         // stateLock_
  std::shared_ptr<CameraExtensionBufferPool> bufferPool_;          // stateLock_
  std::shared_ptr<DispatchTimer> timer_;                           // stateLock_
  std::uint32_t sourceClientCount_ = 0;                            // stateLock_
  std::uint32_t sinkClientCount_ = 0;                              // stateLock_
  MediaIOClientRef sinkClient_;                                    // stateLock_
  std::vector<SinkClient> sinkClients_;                            // stateLock_
  std::uint64_t sinkOrder_ = 0;                                    // stateLock_
  std::optional<rt::TimePoint> lastSinkFrameTime_;                 // stateLock_ (none: no frame since the sink stopped)
  std::optional<VideoFormatDescription> forwardFormatDescription_; // stateLock_
};

}  // namespace orvella
