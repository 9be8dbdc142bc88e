#pragma once
// The streaming DeepFilterNet 3 runtime for one mono stream: built from the model's config.ini
// text and its three ONNX networks, then fed one hop of samples at a time. Each hop runs the
// analysis, the features, the three networks with their carried state, the ERB gains and the
// deep filter on the frame two hops back, and the synthesis, so the output trails the input by
// fftSize - hopSize + lookahead * hopSize samples (1440 at 48 kHz).
//
// Threads: create() on any thread (it is slow: it parses and copies about 8.5 MB of weights);
// afterwards processHop() and setAttenuationFactor() on one thread at a time. processHop()
// allocates nothing and takes no lock. Instances are independent.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvella::speech {

class SpeechEnhancer {
 public:
  struct Files {
    std::string_view config;  // config.ini text
    std::span<const std::uint8_t> encoder;
    std::span<const std::uint8_t> erbDecoder;
    std::span<const std::uint8_t> dfDecoder;
  };
  struct Settings {
    // The attenuation limit as a mixing factor: output = (1 - f) model + f input. None uses the
    // model's output unchanged; 1 copies each input hop to the output without running anything.
    std::optional<float> attenuationFactor;
    // Local-SNR stages: below the minimum a hop is noise only (zero gains, no deep filter);
    // above maxErb neither stage runs (the hop passes unmodified); above maxDf only the gains.
    float minDbThreshold = -15;
    float maxDbErbThreshold = 35;
    float maxDbDfThreshold = 35;
    // Every layer through its plain loops instead of its vectorised path: the reference that
    // tests and benchmarks hold the fast path against.
    bool plainLoops = false;
  };

  // None, with the reason in `error` when given, for a config or network this runtime cannot
  // use. Never throws.
  static std::unique_ptr<SpeechEnhancer> create(const Files& files, const Settings& settings,
                                                std::string* error = nullptr);
  ~SpeechEnhancer();
  SpeechEnhancer(const SpeechEnhancer&) = delete;
  SpeechEnhancer& operator=(const SpeechEnhancer&) = delete;

  int sampleRate() const;
  int hopSize() const;
  int latencySamples() const;

  // Reads hopSize() samples from `in` and writes hopSize() to `out` (distinct buffers). Returns
  // the hop's local SNR estimate in dB (the maximum stage threshold when nothing ran), or none
  // when the hop produced no finite output: `out` is then unspecified and the streaming state
  // starts afresh with the next hop.
  std::optional<float> processHop(const float* in, float* out) noexcept;
  // Takes effect with the next hop.
  void setAttenuationFactor(std::optional<float> factor) noexcept;

 private:
  struct Impl;
  explicit SpeechEnhancer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvella::speech
