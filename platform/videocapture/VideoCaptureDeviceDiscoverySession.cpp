/*
 * Lists the capture system's devices whose type is among the requested ones, keeping the system's
 * order. The system is chosen once, at construction.
 */
#include "platform/videocapture/VideoCaptureDeviceDiscoverySession.h"

#include <algorithm>

namespace orvella {

VideoCaptureDeviceDiscoverySession::VideoCaptureDeviceDiscoverySession(std::vector<VideoCaptureDeviceType> deviceTypes,
                                                                       std::shared_ptr<VideoCaptureSystem> system)
    : deviceTypes_(std::move(deviceTypes)), system_(system ? std::move(system) : VideoCaptureSystem::shared()) {}

std::vector<VideoCaptureDevice> VideoCaptureDeviceDiscoverySession::devices() const {
  std::vector<VideoCaptureDevice> kept;
  // Each call asks the system again. A type listed twice still keeps each device once, since only
  // membership is checked.
  for (auto& d : system_->devices()) {
    if (std::find(deviceTypes_.begin(), deviceTypes_.end(), d.deviceType()) != deviceTypes_.end()) {
      kept.push_back(std::move(d));
    }
  }
  return kept;
}

}  // namespace orvella
