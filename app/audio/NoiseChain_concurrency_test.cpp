/*
 * Stress test: a render thread processes two noisy channels in a loop while the main thread cycles
 * the settings, installs a fresh denoiser every tenth step and takes the click statistics; channel
 * 0 must never hold a non-finite sample.
 */
#include "app/audio/NoiseChain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "app/audio/NoiseTestSignals.h"

namespace orvella {
namespace {

class ScalingDenoiser : public StreamingDenoiser {
 public:
  void process(float* samples, std::int64_t frames) override {
    // Scaling by a strength clamped to 0...1 keeps finite input finite.
    for (std::int64_t i = 0; i < frames; ++i) samples[i] *= strength_;
  }
  void reset() override {}
  void setStrength(float strength) override { strength_ = strength; }

 private:
  float strength_ = 1.0f;
};

// The main thread writes settings, installs denoisers and takes statistics while the render
// thread processes: every exchange goes through the chain's lock.
TEST(NoiseChainConcurrency, SettingsDenoisersAndStatisticsChangeWhileRendering) {
  NoiseChain chain;
  std::atomic<bool> stop{false};
  std::atomic<int> nonFinite{0};
  std::atomic<int> renders{0};

  std::thread render([&] {
    // Input is regenerated after each pass because processing works in place.
    auto left = testsignals::noise(512, 0.3f, 31), right = testsignals::noise(512, 0.3f, 32);
    while (!stop.load()) {
      AudioBufferList list;
      list.numberBuffers = 2;
      list.buffers[0] = AudioBuffer{1, 2048, left.data()};
      list.buffers[1] = AudioBuffer{1, 2048, right.data()};
      chain.process(&list, 512, 48000.0f);
      for (float v : left) if (!std::isfinite(v)) nonFinite.fetch_add(1);
      left = testsignals::noise(512, 0.3f, 31 + renders.load());
      right = testsignals::noise(512, 0.3f, 32 + renders.load());
      renders.fetch_add(1);
    }
  });

  for (int i = 0; i < 300; ++i) {
    NoiseSettings s;
    // Strengths cycle 0, 0.25, 0.5, 0.75, 1, crossing the activity threshold.
    s.reductionStrength = (i % 5) * 0.25;
    s.clickSuppressionEnabled = i % 2 == 0;
    // Voice isolation is on for three steps in seven, so the chain switches paths while rendering.
    s.aiDenoiseEnabled = i % 7 < 3;
    s.gateEnabled = i % 3 == 0;
    chain.setSettings(s);
    // Each replacement makes setAIDenoiser wait out any render call before releasing the previous
    // denoiser.
    if (i % 10 == 0) chain.setAIDenoiser(std::make_shared<ScalingDenoiser>());
    chain.takeClickStats();
    std::this_thread::yield();
  }
  while (renders.load() < 50) std::this_thread::yield();
  stop = true;
  render.join();
  EXPECT_EQ(nonFinite.load(), 0);
}

}  // namespace
}  // namespace orvella
