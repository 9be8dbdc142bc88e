#pragma once
// Tests only: the DeepFilterNet 3 files from the archive the build names (ORVELLA_DF_ARCHIVE)
// and the reference tensors beside it (ORVELLA_DF_GOLDEN_DIR).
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

// The reference clip's hop count, and the golden tensors' smallest skip reason ("" when present).
constexpr int kGoldenHops = 292;
std::string goldenSkipReason();

}  // namespace orvella::speech::testing
