/*
 * Gives the output node a unit bound to its owning engine.
 */
#include "platform/audio/engine/AudioOutputNode.h"

namespace orvella {

AudioOutputNode::AudioOutputNode(AudioEngine& engine) : unit_(new AudioOutputUnit(engine)) {}

}  // namespace orvella
