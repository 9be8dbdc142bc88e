#pragma once
// Tests only: the DeepFilterNet 3 files from the archive the build names (ORVELLA_DF_ARCHIVE),
// the reference tensors kept with the test fixtures (ORVELLA_DF_GOLDEN_DIR), and a generated noisy
// voice to feed the model where no reference is needed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/SpeechEnhancer.h"

namespace orvella::speech::testing {

struct TestModel {
  std::string config;
  std::vector<std::uint8_t> encoder, erbDecoder, dfDecoder;
  SpeechEnhancer::Files files() const { return {config, encoder, erbDecoder, dfDecoder}; }
};

// None when the archive is absent or lacks one of the four files.
const std::optional<TestModel>& testModel();
std::filesystem::path goldenDir();
// A little-endian float32 file whole; empty when it cannot be read.
std::vector<float> readFloats(const std::filesystem::path& path);

// Hop `hop` of a reference tensor laid out [1, channels, hops, width] (with channels 1 also
// [1, hops, width]), as one channel-major frame.
std::vector<float> hopFrame(const std::vector<float>& tensor, int channels, int hops, int width, int hop);
float maxAbsDiff(const float* a, const float* b, std::size_t n);
inline float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() ? maxAbsDiff(a.data(), b.data(), a.size()) : 1e30f;
}

// The reference clip's hop count; what of the reference data is missing ("" when all is there).
constexpr int kGoldenHops = 292;
std::string missingGolden();

// `samples` of the program's generated voice-like signal at 48 kHz (syllables of a harmonic
// vowel, 1.8 s of speech then 0.6 s of room tone), plus white noise of RMS `noiseRms`.
std::vector<float> generatedNoisyVoice(std::size_t samples, float noiseRms, unsigned seed = 1);

}  // namespace orvella::speech::testing
