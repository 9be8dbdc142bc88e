/*
 * Runs a source node's render block once per render and zeroes the node's buffers when the block
 * fails or reports silence.
 */
#include "platform/audio/engine/AudioSourceNode.h"

#include <cstring>

namespace orvella {

AudioSourceNode::AudioSourceNode(AudioFormat format, AudioSourceNodeRenderBlock block)
    : format_(format), block_(std::move(block)) {}

void AudioSourceNode::renderInPlace(AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp& when) {
  bool isSilence = false;
  // With no block the status is noErr, and the buffers are left as they arrived.
  const OSStatus status = block_ ? block_(isSilence, when, frames, &io) : noErr;
  if (status != noErr || isSilence) {
    for (std::uint32_t b = 0; b < io.numberBuffers; ++b) std::memset(io.buffers[b].data, 0, frames * sizeof(float));
  }
}

}  // namespace orvella
