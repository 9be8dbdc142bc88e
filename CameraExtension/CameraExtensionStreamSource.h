#pragma once
// The camera's source stream "Orvella Camera Video": its formats and properties, and the client
// starts and stops it hands to the device source.
//
// Threads: any; immutable after construction.
#include <memory>

#include "platform/mediaio/MediaIODevice.h"
#include "platform/mediaio/MediaIOStreamSource.h"

namespace orvella {

class CameraExtensionDeviceSource;

class CameraExtensionStreamSource final : public MediaIOStreamSource {
 public:
  // The coordinator is not owned and outlives the stream (it owns this object).
  CameraExtensionStreamSource(const std::string& localizedName, const std::string& streamID,
                              std::vector<MediaIOStreamFormat> streamFormats, std::shared_ptr<MediaIODevice> device,
                              CameraExtensionDeviceSource& coordinator);

  const std::shared_ptr<MediaIOStream>& stream() const { return stream_; }
  const std::shared_ptr<MediaIODevice>& device() const { return device_; }

  std::vector<MediaIOStreamFormat> formats() const override { return streamFormats_; }
  MediaIOPropertySet availableProperties() const override;
  MediaIOPropertyValues streamProperties(const MediaIOPropertySet& properties) override;
  MediaIOStatus setStreamProperties(const MediaIOPropertyValues& values) override;
  bool authorizedToStartStream(const MediaIOClientRef& client) override;
  MediaIOStatus startStream(const MediaIOClientRef& client) override;
  MediaIOStatus stopStream(const MediaIOClientRef& client) override;

 private:
  std::shared_ptr<MediaIOStream> stream_;
  std::shared_ptr<MediaIODevice> device_;
  std::vector<MediaIOStreamFormat> streamFormats_;
  CameraExtensionDeviceSource& coordinator_;
};

// Checks a property set request of either stream: an active format index must name one of the
// formats. Nothing is applied.
MediaIOStatus validateStreamPropertyRequest(const MediaIOPropertyValues& values, std::size_t formatCount);

}  // namespace orvella
