#pragma once
// What a client learns of a provider when it connects: its devices and their streams, with the
// values that never change while the provider runs.
#include <string>
#include <vector>

#include "platform/mediaio/MediaIOStreamFormat.h"
#include "platform/mediaio/MediaIOStreamTypes.h"

namespace orvella {

struct MediaIOStreamDescription {
  std::uint32_t objectID = 0;
  std::string streamID;
  std::string name;
  MediaIOStreamDirection direction = MediaIOStreamDirection::source;
  MediaIOClockType clockType = MediaIOClockType::hostTime;
  std::vector<MediaIOStreamFormat> formats;
  friend bool operator==(const MediaIOStreamDescription&, const MediaIOStreamDescription&) = default;
};

struct MediaIODeviceDescription {
  std::uint32_t objectID = 0;
  std::string deviceID;
  std::string uid;  // the legacy device ID when there is one, else the device ID
  std::string name;
  std::vector<MediaIOStreamDescription> streams;
  friend bool operator==(const MediaIODeviceDescription&, const MediaIODeviceDescription&) = default;
};

struct MediaIOProviderDescription {
  std::vector<MediaIODeviceDescription> devices;
  friend bool operator==(const MediaIOProviderDescription&, const MediaIOProviderDescription&) = default;
};

}  // namespace orvella
