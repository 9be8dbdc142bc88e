#pragma once
// What a device's owner answers for the device (implemented by the extension).
//
// Threads: the layer calls these on its own threads, possibly concurrently.
#include "platform/mediaio/MediaIOProperty.h"

namespace orvella {

class MediaIODeviceSource {
 public:
  virtual ~MediaIODeviceSource() = default;
  virtual MediaIOPropertySet availableProperties() const = 0;
  virtual MediaIOPropertyValues deviceProperties(const MediaIOPropertySet& properties) = 0;
  virtual MediaIOStatus setDeviceProperties(const MediaIOPropertyValues& values) = 0;
};

}  // namespace orvella
