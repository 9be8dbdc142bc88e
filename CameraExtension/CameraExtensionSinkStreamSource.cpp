/*
 * Serves the feeder's sink stream. It lists the sink stream's properties and answers them with
 * fixed values, plus the active index held by the coordinator. A format-index set is only
 * validated. A start or stop goes to the device source: the authorisation step stores the client
 * under mutex_, and startStream later hands that stored client, not its own argument, to
 * startSinkStreaming.
 */
#include "CameraExtension/CameraExtensionSinkStreamSource.h"

#include "CameraExtension/CameraExtensionConstants.h"
#include "CameraExtension/CameraExtensionDeviceSource.h"
#include "CameraExtension/CameraExtensionError.h"
#include "CameraExtension/CameraExtensionStreamSource.h"

namespace orvella {

CameraExtensionSinkStreamSource::CameraExtensionSinkStreamSource(const std::string& localizedName,
                                                                 const std::string& streamID,
                                                                 std::vector<MediaIOStreamFormat> streamFormats,
                                                                 std::shared_ptr<MediaIODevice> device,
                                                                 CameraExtensionDeviceSource& coordinator)
    : device_(std::move(device)), streamFormats_(std::move(streamFormats)), coordinator_(coordinator) {
  // The stream is built with this object as its source and the sink direction, so the layer's
  // property and start calls come back into the methods below.
  stream_ = std::make_shared<MediaIOStream>(localizedName, streamID, MediaIOStreamDirection::sink,
                                            MediaIOClockType::hostTime, *this);
}

MediaIOPropertySet CameraExtensionSinkStreamSource::availableProperties() const {
  return {MediaIOProperty::streamActiveFormatIndex,        MediaIOProperty::streamFrameDuration,
          MediaIOProperty::streamSinkBufferQueueSize,      MediaIOProperty::streamSinkBuffersRequiredForStartup,
          MediaIOProperty::streamSinkBufferUnderrunCount, MediaIOProperty::streamSinkEndOfData};
}

MediaIOPropertyValues CameraExtensionSinkStreamSource::streamProperties(const MediaIOPropertySet& properties) {
  MediaIOPropertyValues values;
  if (properties.count(MediaIOProperty::streamActiveFormatIndex)) {
    // The index comes from the shared coordinator, so the sink and the camera stream always report
    // the same active index.
    values[MediaIOProperty::streamActiveFormatIndex] = coordinator_.activeResolutionIndex();
  }
  if (properties.count(MediaIOProperty::streamFrameDuration)) {
    values[MediaIOProperty::streamFrameDuration] = CameraExtensionConstants::frameDuration;
  }
  if (properties.count(MediaIOProperty::streamSinkBufferQueueSize)) {
    values[MediaIOProperty::streamSinkBufferQueueSize] = kSinkBufferQueueSize;
  }
  if (properties.count(MediaIOProperty::streamSinkBuffersRequiredForStartup)) {
    values[MediaIOProperty::streamSinkBuffersRequiredForStartup] = kSinkBuffersRequiredForStartup;
  }
  if (properties.count(MediaIOProperty::streamSinkBufferUnderrunCount)) {
    // Fixed at zero: the answer does not depend on how many frames were consumed or missed.
    values[MediaIOProperty::streamSinkBufferUnderrunCount] = std::int64_t{0};
  }
  if (properties.count(MediaIOProperty::streamSinkEndOfData)) values[MediaIOProperty::streamSinkEndOfData] = false;
  return values;
}

MediaIOStatus CameraExtensionSinkStreamSource::setStreamProperties(const MediaIOPropertyValues& values) {
  // Only checks that an active format index, if present, is below the format count; nothing is
  // stored.
  return validateStreamPropertyRequest(values, streamFormats_.size());
}

bool CameraExtensionSinkStreamSource::authorizedToStartStream(const MediaIOClientRef& client) {
  std::lock_guard lock(mutex_);
  // Each authorisation replaces the client before it, so the last client authorised is the one a
  // later start uses.
  client_ = client;
  return true;
}

MediaIOStatus CameraExtensionSinkStreamSource::startStream(const MediaIOClientRef&) {
  MediaIOClientRef client;
  {
    std::lock_guard lock(mutex_);
    // The client is copied under the lock and then used outside it, so the coordinator call never
    // runs while mutex_ is held.
    client = client_;
  }
  if (!client) return makeStatus(CameraExtensionError::noSinkClient);
  coordinator_.startSinkStreaming(client);
  return MediaIOStatus::success();
}

MediaIOStatus CameraExtensionSinkStreamSource::stopStream(const MediaIOClientRef& client) {
  // Stop uses the caller's client, while start uses the stored one; the stored client is not
  // cleared here.
  coordinator_.stopSinkStreaming(client);
  return MediaIOStatus::success();
}

}  // namespace orvella
