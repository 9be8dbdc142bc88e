#pragma once
// What a provider's owner answers for the provider (implemented by the extension).
//
// Threads: the layer calls these on its own threads, possibly concurrently.
#include "platform/mediaio/MediaIOClient.h"
#include "platform/mediaio/MediaIOProperty.h"

namespace orvella {

class MediaIOProviderSource {
 public:
  virtual ~MediaIOProviderSource() = default;
  virtual MediaIOStatus connect(const MediaIOClientRef& client) = 0;
  virtual void disconnect(const MediaIOClientRef& client) = 0;
  virtual MediaIOPropertySet availableProperties() const = 0;
  virtual MediaIOPropertyValues providerProperties(const MediaIOPropertySet& properties) = 0;
  virtual MediaIOStatus setProviderProperties(const MediaIOPropertyValues& values) = 0;
};

}  // namespace orvella
