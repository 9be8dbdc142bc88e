#pragma once
// A streaming sample-rate converter by linear interpolation, for the places where a device's
// rate differs from the format a client asked for (capture at 48 kHz from a 44.1 kHz device, an
// engine playing into a device at another rate). Equal rates pass samples through unchanged.
//
// Threads: one owner; nothing here allocates, so a device's I/O thread may reconfigure it when
// the device changes its rate.
#include <array>
#include <cstdint>

#include "platform/audio/buffers/AudioBuffers.h"

namespace orvella {

class LinearResampler {
 public:
  // Clears the history. At most kMaxAudioBuffers channels.
  void configure(double inputRate, double outputRate, std::uint32_t channels);
  bool passesThrough() const { return step_ == 1.0; }
  // Output frames that `inputFrames` more input frames can give at most (a buffer size).
  std::uint32_t maximumOutputFor(std::uint32_t inputFrames) const;
  // Input frames that `outputFrames` outputs need at most.
  std::uint32_t maximumInputFor(std::uint32_t outputFrames) const;

  // Makes up to `outputWanted` frames from up to `inputAvailable` frames of `input` (one array
  // per channel) and reports how many inputs it used; the history carries over to the next call.
  std::uint32_t process(const float* const* input, std::uint32_t inputAvailable, float* const* output,
                        std::uint32_t outputWanted, std::uint32_t& inputUsed);

 private:
  double step_ = 1.0;      // input frames per output frame
  double position_ = 1.0;  // of the next output, in input frames after the remembered sample
  std::uint32_t channels_ = 0;
  std::array<float, kMaxAudioBuffers> last_{};  // the last input sample of each channel
};

}  // namespace orvella
