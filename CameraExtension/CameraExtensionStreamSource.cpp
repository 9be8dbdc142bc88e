/*
 * Serves the camera's source stream and holds the shared request check that both stream sources
 * use. The stream reports the coordinator's active resolution index and a fixed frame duration. A
 * set request is only validated, any client is authorised, and each start or stop becomes a
 * startSourceStreaming or stopSourceStreaming call on the device source.
 */
#include "CameraExtension/CameraExtensionStreamSource.h"

#include "CameraExtension/CameraExtensionConstants.h"
#include "CameraExtension/CameraExtensionDeviceSource.h"
#include "CameraExtension/CameraExtensionError.h"

namespace orvella {

// With formatCount 3, an index of 0 to 2 succeeds. An index of 3 fails because 3 >= 3, and -1
// fails as the largest unsigned value. A value that integerValue cannot read as an integer also
// fails.
MediaIOStatus validateStreamPropertyRequest(const MediaIOPropertyValues& values, std::size_t formatCount) {
  auto it = values.find(MediaIOProperty::streamActiveFormatIndex);
  // A request without the format index succeeds outright, so a frame-duration set is accepted and
  // ignored.
  if (it == values.end()) return MediaIOStatus::success();
  auto index = integerValue(it->second);
  // Compared as an unsigned number, so a negative index is out of range too.
  if (!index || static_cast<std::uint64_t>(*index) >= formatCount) return makeStatus(CameraExtensionError::invalidFormatIndex);
  return MediaIOStatus::success();
}

CameraExtensionStreamSource::CameraExtensionStreamSource(const std::string& localizedName, const std::string& streamID,
                                                         std::vector<MediaIOStreamFormat> streamFormats,
                                                         std::shared_ptr<MediaIODevice> device,
                                                         CameraExtensionDeviceSource& coordinator)
    : device_(std::move(device)), streamFormats_(std::move(streamFormats)), coordinator_(coordinator) {
  stream_ = std::make_shared<MediaIOStream>(localizedName, streamID, MediaIOStreamDirection::source,
                                            MediaIOClockType::hostTime, *this);
}

MediaIOPropertySet CameraExtensionStreamSource::availableProperties() const {
  return {MediaIOProperty::streamActiveFormatIndex, MediaIOProperty::streamFrameDuration};
}

MediaIOPropertyValues CameraExtensionStreamSource::streamProperties(const MediaIOPropertySet& properties) {
  MediaIOPropertyValues values;
  if (properties.count(MediaIOProperty::streamActiveFormatIndex)) {
    values[MediaIOProperty::streamActiveFormatIndex] = coordinator_.activeResolutionIndex();
  }
  if (properties.count(MediaIOProperty::streamFrameDuration)) {
    values[MediaIOProperty::streamFrameDuration] = CameraExtensionConstants::frameDuration;
  }
  return values;
}

MediaIOStatus CameraExtensionStreamSource::setStreamProperties(const MediaIOPropertyValues& values) {
  return validateStreamPropertyRequest(values, streamFormats_.size());
}

// Every client is authorised; no client is stored, since start and stop ignore their client
// argument.
bool CameraExtensionStreamSource::authorizedToStartStream(const MediaIOClientRef&) { return true; }

MediaIOStatus CameraExtensionStreamSource::startStream(const MediaIOClientRef&) {
  // Each start is handed on; counting several clients is left to the coordinator.
  coordinator_.startSourceStreaming();
  return MediaIOStatus::success();
}

MediaIOStatus CameraExtensionStreamSource::stopStream(const MediaIOClientRef&) {
  coordinator_.stopSourceStreaming();
  return MediaIOStatus::success();
}

}  // namespace orvella
