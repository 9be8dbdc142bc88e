#pragma once
// The camera extension's provider source: publishes the camera device "Orvella Camera" and the
// feeder device "Orvella Camera Feeder" (built by CameraExtensionDeviceSource) and answers the
// provider's one property, its manufacturer.
//
// Threads: made once at start-up; it keeps no mutable state afterwards, so the layer may call
// it from any thread. It must outlive every session of its provider.
#include <memory>
#include <optional>

#include "platform/mediaio/MediaIOProvider.h"
#include "platform/mediaio/MediaIOProviderSource.h"

namespace orvella {

class CameraExtensionDeviceSource;

class CameraExtensionProviderSource final : public MediaIOProviderSource {
 public:
  // Builds the provider and both devices; stops the process when a device cannot be added.
  explicit CameraExtensionProviderSource(std::optional<rt::DispatchQueue> clientQueue);
  ~CameraExtensionProviderSource() override;
  CameraExtensionProviderSource(const CameraExtensionProviderSource&) = delete;
  CameraExtensionProviderSource& operator=(const CameraExtensionProviderSource&) = delete;

  const std::shared_ptr<MediaIOProvider>& provider() const { return provider_; }

  MediaIOStatus connect(const MediaIOClientRef& client) override;
  void disconnect(const MediaIOClientRef& client) override;
  MediaIOPropertySet availableProperties() const override;
  MediaIOPropertyValues providerProperties(const MediaIOPropertySet& properties) override;
  MediaIOStatus setProviderProperties(const MediaIOPropertyValues& values) override;

 private:
  std::shared_ptr<MediaIOProvider> provider_;
  std::shared_ptr<CameraExtensionDeviceSource> deviceSource_;
};

}  // namespace orvella
