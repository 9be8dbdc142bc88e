/*
 * Loads the model's four files once from the gzip archive the build names, and gives the tests
 * helpers for the reference data: reading raw float files, cutting one hop out of a channel-major
 * tensor, a worst absolute difference, a check for absent reference tensors and a generated voice
 * with seeded noise. load gunzips the archive, walks its tar entries by file name and keeps only
 * the configuration and the three networks. testModel caches the result in a function-local
 * static, so the archive is read at most once per process, and a failed load is cached as well.
 */
#include "platform/speech/TestModel.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/archive/Gzip.h"
#include "platform/archive/TarReader.h"
#include "platform/audio/devices/GeneratedSignalSource.h"

namespace orvella::speech::testing {

namespace {
// A file that cannot be opened yields an empty vector, which load and readFloats treat as absent.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<TestModel> load() {
  const std::vector<std::uint8_t> gz = readBytes(ORVELLA_DF_ARCHIVE);
  if (gz.empty()) return std::nullopt;
  // The unpacked tar is limited to 64 MiB; a failed gunzip gives no model.
  const auto tar = archive::gunzip(gz, std::size_t(64) << 20);
  if (!tar) return std::nullopt;
  archive::TarReader reader(*tar);
  TestModel m;
  while (reader.next()) {
    // Entries are matched by file name alone, so a match in any folder of the archive counts, and
    // a later entry of the same name replaces an earlier one.
    const std::string name = std::filesystem::path(reader.path()).filename().string();
    std::vector<std::uint8_t>* into = name == "enc.onnx"       ? &m.encoder
                                      : name == "erb_dec.onnx" ? &m.erbDecoder
                                      : name == "df_dec.onnx"  ? &m.dfDecoder
                                                               : nullptr;
    if (!into && name != "config.ini") continue;
    // Each kept entry is read with a 32 MiB limit; one failed read discards the whole model.
    auto data = reader.read(std::size_t(32) << 20);
    if (!data) return std::nullopt;
    if (into) {
      *into = std::move(*data);
    } else {
      m.config.assign(data->begin(), data->end());
    }
  }
  // All four files must be non-empty, so an archive lacking any of them gives no model.
  if (m.config.empty() || m.encoder.empty() || m.erbDecoder.empty() || m.dfDecoder.empty()) return std::nullopt;
  return m;
}
}  // namespace

const std::optional<TestModel>& testModel() {
  // The static is initialised once, thread-safely; a failed load stays cached, so later calls do
  // not retry.
  static const std::optional<TestModel> model = load();
  return model;
}

std::filesystem::path goldenDir() { return ORVELLA_DF_GOLDEN_DIR; }

std::vector<float> readFloats(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = readBytes(path);
  // Trailing bytes short of a whole float are dropped: a 10-byte file gives 2 floats. memcpy keeps
  // the host's byte order.
  std::vector<float> v(bytes.size() / sizeof(float));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

std::vector<float> hopFrame(const std::vector<float>& tensor, int channels, int hops, int width, int hop) {
  std::vector<float> frame(std::size_t(channels) * std::size_t(width));
  for (int c = 0; c < channels; ++c) {
    for (int w = 0; w < width; ++w) {
      // The index is (c * hops + hop) * width + w: with 2 channels, 292 hops and width 96, channel
      // 1 of hop 0 starts at 292 * 96 = 28032.
      frame[std::size_t(c * width + w)] = tensor[(std::size_t(c) * std::size_t(hops) + std::size_t(hop)) * std::size_t(width) + std::size_t(w)];
    }
  }
  return frame;
}

float maxAbsDiff(const float* a, const float* b, std::size_t n) {
  float worst = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = std::fabs(a[i] - b[i]);
    if (!(d <= worst)) worst = d;  // a NaN wins
  }
  return worst;
}

std::string missingGolden() {
  // Only emb.bin is tested, as the sign that the reference tensors are present.
  if (!std::filesystem::exists(goldenDir() / "tensors" / "emb.bin")) {
    return "the reference tensors are absent from " + goldenDir().string() + " (ORVELLA_DF_GOLDEN_DIR)";
  }
  return "";
}

std::vector<float> generatedNoisyVoice(std::size_t samples, float noiseRms, unsigned seed) {
  std::vector<float> x(samples);
  AudioBufferList list;
  list.numberBuffers = 1;
  list.buffers[0] = AudioBuffer{1, std::uint32_t(samples * sizeof(float)), x.data()};
  // The voice renders straight into x through the one-buffer list; the noise is added afterwards.
  GeneratedSignalSource::syntheticVoice(48000)->render(list, std::uint32_t(samples));
  // A seeded mt19937 gives the same noise for the same seed on every run.
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, noiseRms);
  for (float& v : x) v += noise(rng);
  return x;
}

}  // namespace orvella::speech::testing
