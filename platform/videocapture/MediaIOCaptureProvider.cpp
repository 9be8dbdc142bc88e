/*
 * Lists media I/O devices that have a UID and at least one stream of direction 0. Each becomes a
 * MediaIOCaptureDevice sharing this provider's system and built afresh on every call.
 */
#include "platform/videocapture/MediaIOCaptureProvider.h"

#include "platform/videocapture/MediaIOCaptureDevice.h"

namespace orvella {

std::vector<std::shared_ptr<VideoCaptureDeviceSource>> MediaIOCaptureProvider::devices() {
  std::vector<std::shared_ptr<VideoCaptureDeviceSource>> cameras;
  for (MediaIOObjectID device : system_->devices()) {
    const auto uid = system_->stringProperty(device, MediaIOProperty::deviceUID);
    if (!uid) continue;
    bool hasSource = false;
    for (MediaIOObjectID stream : system_->streams(device)) {
      // Accumulates over all streams, so any direction-0 stream qualifies the device.
      hasSource = hasSource || system_->integerProperty(stream, MediaIOProperty::streamDirection) == 0;
    }
    if (!hasSource) continue;
    cameras.push_back(std::make_shared<MediaIOCaptureDevice>(
        system_, *uid, system_->stringProperty(device, MediaIOProperty::deviceName).value_or("Unknown")));
  }
  return cameras;
}

}  // namespace orvella
