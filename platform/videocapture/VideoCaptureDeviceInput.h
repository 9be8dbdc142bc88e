#pragma once
// A capture session's input: one video capture device, opened for capture.
//
// Threads: any; immutable once made.
#include <memory>
#include <string>

#include "platform/videocapture/VideoCaptureDevice.h"

namespace orvella {

class VideoCaptureDeviceInput {
 public:
  // Null, with `error` set when given, when the device is not connected.
  static std::shared_ptr<VideoCaptureDeviceInput> make(const VideoCaptureDevice& device, std::string* error = nullptr);
  const VideoCaptureDevice& device() const { return device_; }

 private:
  explicit VideoCaptureDeviceInput(VideoCaptureDevice device) : device_(std::move(device)) {}
  VideoCaptureDevice device_;
};

}  // namespace orvella
