#pragma once
// The video capture devices of some kinds: the capture system's devices whose type is one of
// the asked ones, in the system's order. Video only, any position.
//
// Threads: any.
#include <memory>
#include <vector>

#include "platform/videocapture/VideoCaptureSystem.h"

namespace orvella {

class VideoCaptureDeviceDiscoverySession {
 public:
  explicit VideoCaptureDeviceDiscoverySession(std::vector<VideoCaptureDeviceType> deviceTypes,
                                              std::shared_ptr<VideoCaptureSystem> system = nullptr);
  // Read afresh on every call.
  std::vector<VideoCaptureDevice> devices() const;

 private:
  std::vector<VideoCaptureDeviceType> deviceTypes_;
  std::shared_ptr<VideoCaptureSystem> system_;
};

}  // namespace orvella
