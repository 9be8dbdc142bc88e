// Time per 10 ms hop of the streaming DeepFilterNet 3 runtime on one core, beside the same
// runtime with every layer in its plain loops, measured first in the same run as the baseline.
// Counters: rtf (processing time per second of audio) and, on the vectorised run, speedup
// (plain time / vectorised time).
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/speech/SpeechEnhancer.h"
#include "platform/speech/TestModel.h"

namespace orvella::speech {
namespace {

double plainSecondsPerHop = 0;

// state.range(0): 1 runs every layer through its plain loops.
void runtimeHop(benchmark::State& state) {
  const auto& model = testing::testModel();
  if (!model) {
    state.SkipWithError("the DeepFilterNet 3 archive is absent (ORVELLA_DF_ARCHIVE)");
    return;
  }
  SpeechEnhancer::Settings settings;
  settings.plainLoops = state.range(0) == 1;
  auto enhancer = SpeechEnhancer::create(model->files(), settings);
  if (!enhancer) {
    state.SkipWithError("the DeepFilterNet 3 runtime did not build");
    return;
  }
  // The reference clip where the test fixtures are at hand, else the generated voice in noise.
  std::vector<float> input = testing::readFloats(testing::goldenDir() / "audio" / "input.bin");
  if (input.size() < std::size_t(enhancer->hopSize())) input = testing::generatedNoisyVoice(48000 * 3, 0.02f);
  const std::size_t hop = std::size_t(enhancer->hopSize());
  const std::size_t hops = input.size() / hop;
  std::vector<float> out(hop);
  std::size_t t = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(enhancer->processHop(input.data() + (t % hops) * hop, out.data()));
    ++t;
  }
  const double perHop = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        double(state.iterations());
  const double hopSeconds = double(hop) / enhancer->sampleRate();
  state.counters["rtf"] = perHop / hopSeconds;
  if (settings.plainLoops) {
    plainSecondsPerHop = perHop;
  } else if (plainSecondsPerHop > 0) {
    state.counters["speedup"] = plainSecondsPerHop / perHop;
  }
}
BENCHMARK(runtimeHop)->ArgName("plainLoops")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvella::speech
