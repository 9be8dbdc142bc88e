#pragma once
// A signal source computed from the frame number: the same frame always gives the same sample,
// so a run is reproducible. Every channel carries the same mono signal.
//
// Threads: render() on the device queue only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/devices/SignalSource.h"

namespace orvella {

class GeneratedSignalSource final : public SignalSource {
 public:
  // Fills `out` with frames first … first + count − 1.
  using Generator = std::function<void(std::int64_t first, std::uint32_t count, float* out)>;
  explicit GeneratedSignalSource(Generator generator);

  // amplitude · sin(2π · frequency · n / sampleRate).
  static std::shared_ptr<GeneratedSignalSource> tone(double frequency, double amplitude, double sampleRate);
  // A stand-in for a voice in a room: a vowel-like harmonic tone (130 Hz fundamental) in
  // syllables of 0.3 s with pauses, speech peaks near −13 dBFS, over a noise floor
  // near −50 dBFS and a 50 Hz hum near −45 dBFS.
  static std::shared_ptr<GeneratedSignalSource> syntheticVoice(double sampleRate);
  // Plays `take` once, then silence.
  static std::shared_ptr<GeneratedSignalSource> once(std::vector<float> take);

  void render(AudioBufferList& output, std::uint32_t frames) override;

 private:
  Generator generator_;
  std::int64_t frame_ = 0;
};

}  // namespace orvella
