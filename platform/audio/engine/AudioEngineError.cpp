/*
 * Builds the platform-style debug text: domain, code and quoted reason on one line.
 */
#include "platform/audio/engine/AudioEngineError.h"

namespace orvella {

std::string AudioEngineError::description() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + reason + "\"";
}

}  // namespace orvella
