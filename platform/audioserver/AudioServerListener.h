#pragma once
// What the audio-server host tells its owner (the device and property API it publishes into).
// Called on whatever thread the change happened on: a driver's queued notice, a configuration
// change, or the thread that started or stopped a client's I/O. Implementations must not call
// back into the host's load or reload from inside these calls.
#include <vector>

#include "platform/audioserver/AudioHardwareTypes.h"

namespace orvella::audioserver {

class AudioServerListener {
 public:
  virtual ~AudioServerListener() = default;
  // Properties of a published object changed; ids are the host's.
  virtual void objectPropertiesChanged(hal::AudioObjectID object,
                                       const std::vector<hal::AudioObjectPropertyAddress>& addresses) = 0;
  // Objects were published or withdrawn (a driver was loaded or reloaded).
  virtual void publishedObjectsChanged() = 0;
};

}  // namespace orvella::audioserver
