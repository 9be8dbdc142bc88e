#pragma once
// Small values that describe streams and what travels on them.
#include <cstdint>

namespace orvella {

enum class MediaIOStreamDirection : std::uint32_t { source = 0, sink = 1 };

enum class MediaIOClockType : std::uint32_t { hostTime = 0, linkedCoreAudioDeviceUID = 1, custom = 2 };

// Discontinuity flags of a sent or consumed sample.
inline constexpr std::uint32_t kMediaIODiscontinuityNone = 0;

// What a sink stream reports after it has handled a buffer: which one, and at what host time.
struct MediaIOScheduledOutput {
  std::uint64_t sequenceNumber = 0;
  std::uint64_t hostTimeInNanoseconds = 0;
  friend bool operator==(const MediaIOScheduledOutput&, const MediaIOScheduledOutput&) = default;
};

// The provider itself as an object of property requests.
inline constexpr std::uint32_t kMediaIOProviderObjectID = 1;

}  // namespace orvella
