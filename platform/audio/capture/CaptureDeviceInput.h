#pragma once
// A capture session's input: one capture device, opened.
//
// Threads: any thread; immutable once made.
#include <memory>
#include <string>

#include "platform/audio/capture/CaptureDevice.h"

namespace orvella {

class CaptureDeviceInput {
 public:
  // Null (with `error` set when given) when the device is gone or has no input channels.
  static std::shared_ptr<CaptureDeviceInput> make(const CaptureDevice& device, std::string* error = nullptr);
  const CaptureDevice& device() const { return device_; }

 private:
  explicit CaptureDeviceInput(CaptureDevice device) : device_(std::move(device)) {}
  CaptureDevice device_;
};

}  // namespace orvella
