#pragma once
// The cameras that media I/O publishers offer to capture clients: every device with a source
// stream, as a MediaIOCaptureDevice. Publishers are looked for afresh on every listing; their
// coming and going is not reported (a client sees them at its next listing).
//
// Threads: any.
#include <memory>

#include "platform/mediaio/MediaIOSystem.h"
#include "platform/videocapture/VideoCaptureProvider.h"

namespace orvella {

class MediaIOCaptureProvider final : public VideoCaptureProvider {
 public:
  explicit MediaIOCaptureProvider(std::shared_ptr<MediaIOSystem> system) : system_(std::move(system)) {}
  std::vector<std::shared_ptr<VideoCaptureDeviceSource>> devices() override;

 private:
  const std::shared_ptr<MediaIOSystem> system_;
};

}  // namespace orvella
