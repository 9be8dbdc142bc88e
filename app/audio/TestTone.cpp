/*
 * Builds the tone source node. Its render block advances a phase by one step per frame and writes
 * the same sample into every buffer of the output list.
 */
#include "app/audio/TestTone.h"

#include <cmath>

namespace orvella {

std::shared_ptr<AudioSourceNode> TestTone::sourceNode(const AudioFormat& format) {
  // The phase lives on the heap so that each node keeps its own phase, carried from one render
  // call to the next.
  auto phase = std::make_shared<float>(0.0f);
  return std::make_shared<AudioSourceNode>(
      format, [phase](bool&, const AudioTimeStamp&, std::uint32_t frameCount, AudioBufferList* output) -> OSStatus {
        for (std::uint32_t frame = 0; frame < frameCount; ++frame) {
          const float value = kAmplitude * std::sin(*phase);
          *phase += kPhaseStep;
          if (*phase > kTwoPi) *phase -= kTwoPi;
          for (std::uint32_t b = 0; b < output->numberBuffers; ++b) {
            const AudioBuffer& buffer = output->buffers[b];
            // A null buffer is skipped, and a buffer shorter than the quantum gets only its first
            // frames.
            if (buffer.data && frame < buffer.dataByteSize / sizeof(float)) static_cast<float*>(buffer.data)[frame] = value;
          }
        }
        return noErr;
      });
}

}  // namespace orvella
