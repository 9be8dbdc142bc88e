#pragma once
// What a simulated input device plays: one block at a time, on the device's clock.
//
// Threads: render() runs on the device's I/O queue only and must not allocate or block.
#include <cstdint>

#include "platform/audio/buffers/AudioBuffers.h"

namespace orvella {

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // Writes the next `frames` samples into every buffer of `output` (buffer i is channel i).
  virtual void render(AudioBufferList& output, std::uint32_t frames) = 0;
};

}  // namespace orvella
