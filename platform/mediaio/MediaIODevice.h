#pragma once
// A device a provider publishes, with its streams.
//
// Threads: streams are added during set-up, before the device is published; afterwards the
// device is only read. Any thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediaio/MediaIODeviceSource.h"
#include "platform/mediaio/MediaIOStream.h"

namespace orvella {

class MediaIODevice {
 public:
  // The source must outlive the device (its owner owns the device).
  MediaIODevice(std::string localizedName, std::string deviceID, std::optional<std::string> legacyDeviceID,
                MediaIODeviceSource& source);
  MediaIODevice(const MediaIODevice&) = delete;
  MediaIODevice& operator=(const MediaIODevice&) = delete;

  std::uint32_t objectID() const { return objectID_; }
  const std::string& localizedName() const { return localizedName_; }
  const std::string& deviceID() const { return deviceID_; }
  const std::optional<std::string>& legacyDeviceID() const { return legacyDeviceID_; }
  // The UID clients find the device by.
  const std::string& uid() const { return legacyDeviceID_ ? *legacyDeviceID_ : deviceID_; }
  MediaIODeviceSource& source() const { return source_; }

  // Fails when the stream already belongs to a device or one with its id was added.
  MediaIOStatus addStream(const std::shared_ptr<MediaIOStream>& stream);
  std::vector<std::shared_ptr<MediaIOStream>> streams() const;
  bool isRunningSomewhere() const;

  void notifyPropertiesChanged(const MediaIOPropertyValues& values);
  void setProvider(const std::weak_ptr<MediaIOProvider>& provider);

 private:
  const std::uint32_t objectID_;
  const std::string localizedName_;
  const std::string deviceID_;
  const std::optional<std::string> legacyDeviceID_;
  MediaIODeviceSource& source_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MediaIOStream>> streams_;
  std::weak_ptr<MediaIOProvider> provider_;
};

}  // namespace orvella
