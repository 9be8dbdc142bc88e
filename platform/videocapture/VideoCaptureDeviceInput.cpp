/*
 * Makes inputs only for connected devices.
 */
#include "platform/videocapture/VideoCaptureDeviceInput.h"

namespace orvella {

std::shared_ptr<VideoCaptureDeviceInput> VideoCaptureDeviceInput::make(const VideoCaptureDevice& device,
                                                                       std::string* error) {
  if (!device.isConnected()) {
    // The message is written only when the caller passed `error`; the null result alone signals
    // the failure.
    if (error) *error = "Cannot use " + device.localizedName() + ": the device is not connected";
    return nullptr;
  }
  return std::shared_ptr<VideoCaptureDeviceInput>(new VideoCaptureDeviceInput(device));
}

}  // namespace orvella
