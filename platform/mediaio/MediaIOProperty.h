#pragma once
// Properties of media I/O objects (provider, devices, streams) and their values.
//
// Most are answered by the provider's sources; the layer itself answers the ones marked "layer"
// (identity, names, direction and whether a device runs somewhere).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "platform/mediaio/MediaIOStatus.h"
#include "platform/video/PixelBuffer.h"

namespace orvella {

enum class MediaIOProperty : std::uint32_t {
  providerManufacturer = fourCC("pmfr"),
  deviceUID = fourCC("uid "),                      // layer: the legacy device ID, else the device ID
  deviceName = fourCC("lnam"),                     // layer
  deviceTransportType = fourCC("tran"),
  deviceModel = fourCC("modl"),
  deviceIsRunningSomewhere = fourCC("gone"),       // layer: some client runs one of its streams
  streamName = fourCC("snam"),                     // layer
  streamDirection = fourCC("sdir"),                // layer: 0 source, 1 sink
  streamActiveFormatIndex = fourCC("afmt"),
  streamFrameDuration = fourCC("frdu"),
  streamSinkBufferQueueSize = fourCC("sbqs"),
  streamSinkBuffersRequiredForStartup = fourCC("sbrs"),
  streamSinkBufferUnderrunCount = fourCC("sbuc"),
  streamSinkEndOfData = fourCC("seod"),
};

using MediaIOPropertyValue = std::variant<std::int64_t, double, bool, std::string, MediaTime>;
using MediaIOPropertySet = std::set<MediaIOProperty>;
using MediaIOPropertyValues = std::map<MediaIOProperty, MediaIOPropertyValue>;

// The value as an integer when it holds one (Booleans count as 0 or 1).
inline std::optional<std::int64_t> integerValue(const MediaIOPropertyValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return std::nullopt;
}

}  // namespace orvella
