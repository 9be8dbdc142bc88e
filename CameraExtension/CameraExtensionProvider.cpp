/*
 * Builds the media provider around this object, creates the device source, and registers the
 * camera device and then its feeder; if either registration fails, the process stops through
 * fatalError. After that, the source keeps no per-client state. It answers only the manufacturer
 * property, and it accepts property sets without applying them.
 */
#include "CameraExtension/CameraExtensionProvider.h"

#include "CameraExtension/CameraExtensionDeviceSource.h"
#include "CameraExtension/CameraExtensionLog.h"

namespace orvella {

CameraExtensionProviderSource::CameraExtensionProviderSource(std::optional<rt::DispatchQueue> clientQueue) {
  provider_ = MediaIOProvider::create(*this, std::move(clientQueue));
  deviceSource_ = CameraExtensionDeviceSource::create("Orvella Camera");
  // The camera device always comes first.
  for (const auto& device : {deviceSource_->device(), deviceSource_->feederDevice()}) {
    // The registration order fixes the order of provider()->devices(): the tests expect the camera
    // at index 0 and the feeder at index 1.
    MediaIOStatus status = provider_->addDevice(device);
    if (!status.ok()) fatalError(cameraExtensionLog(), "CameraExtension: failed to add device: " + status.description());
  }
  cameraExtensionLog().info("Orvella camera extension provider started");
}

CameraExtensionProviderSource::~CameraExtensionProviderSource() = default;

MediaIOStatus CameraExtensionProviderSource::connect(const MediaIOClientRef&) { return MediaIOStatus::success(); }

void CameraExtensionProviderSource::disconnect(const MediaIOClientRef&) {}

MediaIOPropertySet CameraExtensionProviderSource::availableProperties() const {
  return {MediaIOProperty::providerManufacturer};
}

MediaIOPropertyValues CameraExtensionProviderSource::providerProperties(const MediaIOPropertySet& properties) {
  MediaIOPropertyValues values;
  // A request without the manufacturer gets an empty map back.
  if (properties.count(MediaIOProperty::providerManufacturer)) values[MediaIOProperty::providerManufacturer] = "Orvella";
  return values;
}

// Values are dropped and success is returned, so the manufacturer always stays "Orvella".
MediaIOStatus CameraExtensionProviderSource::setProviderProperties(const MediaIOPropertyValues&) {
  return MediaIOStatus::success();
}

}  // namespace orvella
