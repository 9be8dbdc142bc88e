#pragma once
// What a provider tells one client, implemented by the transport that carries it.
//
// Threads: called on whichever thread the provider sends, consumes or notifies on; never with a
// layer lock held. Implementations must not block (a slow client loses frames, not the provider).
#include <cstdint>

#include "platform/mediaio/MediaIOProperty.h"
#include "platform/mediaio/MediaIOStreamTypes.h"

namespace orvella {

class MediaIOSessionEvents {
 public:
  virtual ~MediaIOSessionEvents() = default;
  // A frame on a source stream the client started.
  virtual void frame(std::uint32_t streamObjectID, const VideoSampleBuffer& sample, std::uint32_t discontinuity,
                     std::uint64_t hostTimeInNanoseconds) = 0;
  // A buffer the client enqueued on a sink stream left its queue (consumed, refused or dropped).
  virtual void sinkDequeued(std::uint32_t streamObjectID, std::uint64_t token) = 0;
  virtual void scheduledOutputChanged(std::uint32_t streamObjectID, const MediaIOScheduledOutput& output) = 0;
  virtual void propertiesChanged(std::uint32_t objectID, const MediaIOPropertyValues& values) = 0;
};

}  // namespace orvella
