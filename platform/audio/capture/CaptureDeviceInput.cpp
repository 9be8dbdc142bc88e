/*
 * Checks, at the moment of opening, that the registry still has the device with input channels; a
 * CaptureDevice value can outlive its device.
 */
#include "platform/audio/capture/CaptureDeviceInput.h"

namespace orvella {

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::make(const CaptureDevice& device, std::string* error) {
  auto hal = device.hardware() ? device.hardware()->device(device.deviceID()) : nullptr;
  if (!hal || hal->channelCount(kAudioObjectPropertyScopeInput) == 0) {
    if (error) *error = "The capture device " + device.uniqueID() + " is not available.";
    return nullptr;
  }
  // The constructor is private, which make_shared cannot reach, so the object is created with new.
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device));
}

}  // namespace orvella
