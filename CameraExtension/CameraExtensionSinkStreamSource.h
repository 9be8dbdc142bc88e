#pragma once
// The feeder's sink stream "Orvella Camera Sink": its formats and properties (a queue of 8, one
// buffer to start), the client authorised to start it, and the starts and stops it hands to the
// device source (its coordinator).
//
// Threads: any. `mutex_` guards `client_` (authorisation and the start that follows come from
// the layer as one step per client; other clients' calls may come at the same time).
#include <memory>
#include <mutex>

#include "platform/mediaio/MediaIODevice.h"
#include "platform/mediaio/MediaIOStreamSource.h"

namespace orvella {

class CameraExtensionDeviceSource;

class CameraExtensionSinkStreamSource final : public MediaIOStreamSource {
 public:
  // The coordinator is not owned and outlives the stream (it owns this object).
  CameraExtensionSinkStreamSource(const std::string& localizedName, const std::string& streamID,
                                  std::vector<MediaIOStreamFormat> streamFormats, std::shared_ptr<MediaIODevice> device,
                                  CameraExtensionDeviceSource& coordinator);

  const std::shared_ptr<MediaIOStream>& stream() const { return stream_; }
  const std::shared_ptr<MediaIODevice>& device() const { return device_; }

  std::vector<MediaIOStreamFormat> formats() const override { return streamFormats_; }
  MediaIOPropertySet availableProperties() const override;
  MediaIOPropertyValues streamProperties(const MediaIOPropertySet& properties) override;
  MediaIOStatus setStreamProperties(const MediaIOPropertyValues& values) override;
  // Remembers the client (replacing the one before) and allows it.
  bool authorizedToStartStream(const MediaIOClientRef& client) override;
  // Starts consuming the last authorised client's buffers; fails with noSinkClient when none was.
  MediaIOStatus startStream(const MediaIOClientRef& client) override;
  MediaIOStatus stopStream(const MediaIOClientRef& client) override;

  static constexpr std::int64_t kSinkBufferQueueSize = 8;
  static constexpr std::int64_t kSinkBuffersRequiredForStartup = 1;

 private:
  std::shared_ptr<MediaIOStream> stream_;
  std::shared_ptr<MediaIODevice> device_;
  std::vector<MediaIOStreamFormat> streamFormats_;
  CameraExtensionDeviceSource& coordinator_;
  std::mutex mutex_;
  MediaIOClientRef client_;  // mutex_
};

}  // namespace orvella
