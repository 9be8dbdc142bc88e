#pragma once
// An error of the audio engine, as it reaches the user (localizedDescription) and the debug log
// (description: domain, code and text, the way the platform prints an error).
#include <string>

#include "platform/audio/buffers/AudioBuffers.h"

namespace orvella {

struct AudioEngineError {
  std::string domain = "orvella.audio.engine";
  OSStatus code = 0;
  std::string reason;

  const std::string& localizedDescription() const { return reason; }
  // Error Domain=orvella.audio.engine Code=-10851 "The device has no output."
  std::string description() const;
};

}  // namespace orvella
