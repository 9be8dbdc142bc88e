#pragma once
// A video capture device as clients see it: a handle on a backend's device, named by its unique
// ID and localized name. A webcam's unique ID carries its USB location, vendor and product IDs
// ("0x" + location as 8 hexadecimal digits + vendor and product as 4 each, lower case), which is
// what the webcam's USB control channel is matched by.
//
// Threads: any; a handle is a plain value.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/videocapture/VideoCaptureDeviceSource.h"

namespace orvella {

class VideoCaptureSystem;

class VideoCaptureDevice {
 public:
  explicit VideoCaptureDevice(std::shared_ptr<VideoCaptureDeviceSource> source) : source_(std::move(source)) {}

  // The attached device with this unique ID, in the given system (the process's by default).
  static std::optional<VideoCaptureDevice> withUniqueID(std::string_view uniqueID,
                                                        const std::shared_ptr<VideoCaptureSystem>& system = nullptr);

  std::string uniqueID() const { return source_->uniqueID(); }
  std::string localizedName() const { return source_->localizedName(); }
  VideoCaptureDeviceType deviceType() const { return source_->deviceType(); }
  std::vector<VideoCaptureFormat> formats() const { return source_->formats(); }
  std::optional<VideoCaptureFormat> activeFormat() const { return source_->activeFormat(); }
  bool isConnected() const { return source_->isConnected(); }
  const std::shared_ptr<VideoCaptureDeviceSource>& source() const { return source_; }

  friend bool operator==(const VideoCaptureDevice& a, const VideoCaptureDevice& b) { return a.source_ == b.source_; }

 private:
  std::shared_ptr<VideoCaptureDeviceSource> source_;
};

}  // namespace orvella
