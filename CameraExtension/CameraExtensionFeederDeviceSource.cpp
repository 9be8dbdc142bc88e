/*
 * Answers property queries for both devices: each offers the transport type and the model, and
 * only the caller's model text differs. Values are filled only for properties that were asked for.
 */
#include "CameraExtension/CameraExtensionFeederDeviceSource.h"

namespace orvella {

namespace {
constexpr std::int64_t kTransportTypeVirtual = 1986622068;  // 'virt'
}

MediaIOPropertySet cameraExtensionDeviceProperties() {
  return {MediaIOProperty::deviceTransportType, MediaIOProperty::deviceModel};
}

MediaIOPropertyValues answerDeviceProperties(const MediaIOPropertySet& requested, const std::string& model) {
  MediaIOPropertyValues values;
  // A request naming neither property gets an empty result.
  if (requested.count(MediaIOProperty::deviceTransportType)) values[MediaIOProperty::deviceTransportType] = kTransportTypeVirtual;
  if (requested.count(MediaIOProperty::deviceModel)) values[MediaIOProperty::deviceModel] = model;
  return values;
}

MediaIOPropertySet CameraExtensionFeederDeviceSource::availableProperties() const {
  return cameraExtensionDeviceProperties();
}

MediaIOPropertyValues CameraExtensionFeederDeviceSource::deviceProperties(const MediaIOPropertySet& properties) {
  return answerDeviceProperties(properties, "Orvella Camera Feeder");
}

// Every value is accepted and none is applied, as on the camera device.
MediaIOStatus CameraExtensionFeederDeviceSource::setDeviceProperties(const MediaIOPropertyValues&) {
  return MediaIOStatus::success();
}

}  // namespace orvella
