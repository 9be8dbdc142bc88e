/*
 * Builds sample generators that compute each sample from its absolute frame number, and the render
 * step that feeds them block by block. render() asks the generator for the first channel, copies
 * that block to every other channel and advances its frame counter, so successive blocks continue
 * one stream. The factories capture their parameters by value, so a generator keeps no state of
 * its own between blocks.
 */
#include "platform/audio/devices/GeneratedSignalSource.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace orvella {
namespace {

// A uniform value in −1…1 from a frame number (a 64-bit mix), so that noise needs no state.
float hashNoise(std::uint64_t n) {
  n += 0x9E3779B97F4A7C15ull;
  n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ull;
  n = (n ^ (n >> 27)) * 0x94D049BB133111EBull;
  n ^= n >> 31;
  // The bits left after the shift are scaled into 0…2 and moved down by 1.
  return static_cast<float>(static_cast<double>(n >> 11) * (2.0 / 9007199254740992.0) - 1.0);
}

}  // namespace

GeneratedSignalSource::GeneratedSignalSource(Generator generator) : generator_(std::move(generator)) {}

std::shared_ptr<GeneratedSignalSource> GeneratedSignalSource::tone(double frequency, double amplitude,
                                                                   double sampleRate) {
  // Radians per frame: 1000 Hz at 48000 Hz gives about 0.131, one period every 48 frames; the
  // phase comes from the frame number, not a running sum, so blocks of any size join without a
  // jump.
  const double step = 2 * std::numbers::pi * frequency / sampleRate;
  return std::make_shared<GeneratedSignalSource>([=](std::int64_t first, std::uint32_t count, float* out) {
    for (std::uint32_t i = 0; i < count; ++i) {
      out[i] = static_cast<float>(amplitude * std::sin(step * static_cast<double>(first + i)));
    }
  });
}

std::shared_ptr<GeneratedSignalSource> GeneratedSignalSource::syntheticVoice(double sampleRate) {
  return std::make_shared<GeneratedSignalSource>([=](std::int64_t first, std::uint32_t count, float* out) {
    constexpr double f0 = 130, syllable = 0.3, hum = 50;
    // Vowel-like harmonic weights (formant bumps near 500 Hz and 1500 Hz).
    constexpr double weights[] = {1.0, 0.8, 0.9, 1.0, 0.6, 0.3, 0.25, 0.2, 0.3, 0.35, 0.5, 0.4, 0.2, 0.1};
    for (std::uint32_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(first + i) / sampleRate;
      // Fraction of the current 0.3 s syllable, 0…1; sin² of π times it rises from 0 to 1 and back
      // within each syllable.
      const double inSyllable = std::fmod(t, syllable) / syllable;
      const bool pause = std::fmod(t, 2.4) > 1.8;  // 1.8 s of speech, 0.6 s of room tone
      const double envelope = pause ? 0.0 : std::pow(std::sin(std::numbers::pi * inSyllable), 2.0);
      double voice = 0;
      // Harmonics 1 to 14 of 130 Hz, up to 1820 Hz.
      for (std::size_t h = 0; h < std::size(weights); ++h) {
        voice += weights[h] * std::sin(2 * std::numbers::pi * f0 * static_cast<double>(h + 1) * t);
      }
      const double sample = 0.05 * envelope * voice + 0.003 * hashNoise(static_cast<std::uint64_t>(first + i)) +
                            0.0056 * std::sin(2 * std::numbers::pi * hum * t);
      out[i] = static_cast<float>(sample);
    }
  });
}

std::shared_ptr<GeneratedSignalSource> GeneratedSignalSource::once(std::vector<float> take) {
  return std::make_shared<GeneratedSignalSource>(
      [take = std::move(take)](std::int64_t first, std::uint32_t count, float* out) {
        for (std::uint32_t i = 0; i < count; ++i) {
          const auto n = static_cast<std::size_t>(first) + i;
          out[i] = n < take.size() ? take[n] : 0.0f;
        }
      });
}

void GeneratedSignalSource::render(AudioBufferList& output, std::uint32_t frames) {
  // Without buffers nothing is rendered and the frame counter stays put; a null first buffer still
  // advances it, so the stream keeps its position.
  if (output.numberBuffers == 0) return;
  auto* first = static_cast<float*>(output.buffers[0].data);
  if (first) generator_(frame_, frames, first);
  for (std::uint32_t b = 1; b < output.numberBuffers; ++b) {
    if (output.buffers[b].data && first) std::memcpy(output.buffers[b].data, first, frames * sizeof(float));
  }
  frame_ += frames;
}

}  // namespace orvella
