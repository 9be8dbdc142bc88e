#pragma once
// The feeder device's source: answers the feeder's two properties and ignores property sets.
// Stateless, so any thread.
#include "platform/mediaio/MediaIODeviceSource.h"

namespace orvella {

class CameraExtensionFeederDeviceSource final : public MediaIODeviceSource {
 public:
  MediaIOPropertySet availableProperties() const override;
  MediaIOPropertyValues deviceProperties(const MediaIOPropertySet& properties) override;
  MediaIOStatus setDeviceProperties(const MediaIOPropertyValues& values) override;
};

// What both devices answer: transport type 'virt' and the given model.
MediaIOPropertySet cameraExtensionDeviceProperties();
MediaIOPropertyValues answerDeviceProperties(const MediaIOPropertySet& requested, const std::string& model);

}  // namespace orvella
