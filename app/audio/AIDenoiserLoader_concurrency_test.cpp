// The load on real threads: the model is built on the loading queue and installed on the main
// thread while the render thread keeps processing; then the render thread runs the denoiser.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "app/audio/AIDenoiserLoader.h"
#include "app/audio/denoise-bridge/EmbeddedModelArchive.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/MainLoop.h"

namespace orvella {
namespace {

TEST(AIDenoiserLoaderConcurrency, InstallsWhileTheRenderThreadRunsThenRendersThroughIt) {
  // ASSERT_FALSE returns from the test before the render thread exists, so a missing archive never
  // leaves a joinable std::thread to be destroyed, which would call std::terminate.
  ASSERT_FALSE(denoise::embeddedModelArchive().empty()) << "the build embedded no model archive (ORVELLA_DF_ARCHIVE)";
  const auto loop = rt::MainLoop::shared();
  NoiseChain chain;
  NoiseSettings settings;
  settings.aiDenoiseEnabled = true;
  settings.reductionStrength = 0.8;
  chain.setSettings(settings);

  std::atomic<bool> stop{false};
  std::atomic<int> renders{0}, nonFinite{0};
  // Each pass fills 512 frames of Gaussian noise (sigma 0.1) into both channels, runs them through
  // the chain, counts non-finite samples left in channel 0 and bumps renders, until stop is set.
  std::thread render([&] {
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> left(512), right(512);
    while (!stop.load()) {
      for (std::size_t i = 0; i < 512; ++i) left[i] = right[i] = d(rng);
      AudioBufferList list;
      list.numberBuffers = 2;
      // 2048 bytes is 512 floats of 4 bytes each, matching the 512 frames passed to process.
      list.buffers[0] = AudioBuffer{1, 2048, left.data()};
      list.buffers[1] = AudioBuffer{1, 2048, right.data()};
      chain.process(&list, 512, 48000.0f);
      for (float v : left) {
        if (!std::isfinite(v)) nonFinite.fetch_add(1);
      }
      renders.fetch_add(1);
    }
  });

  std::atomic<AIDenoiserState> finalState{AIDenoiserState::idle};
  // Only a final state, ready or failed, quits the loop; the loading report is ignored.
  AIDenoiserLoader loader(chain, [&](AIDenoiserState s) {
    if (s == AIDenoiserState::ready || s == AIDenoiserState::failed) {
      finalState = s;
      loop->quit();
    }
  });
  // ensure is queued on the main queue so it runs inside runUntil, the loop the callback quits;
  // the 120 s deadline ends the wait if no final state ever arrives.
  rt::DispatchQueue::main().async([&] { loader.ensure(settings, true); });
  loop->runUntil(rt::now() + rt::seconds(120));
  EXPECT_EQ(finalState.load(), AIDenoiserState::ready);

  // Through the installed denoiser for a while.
  const int installedAt = renders.load();
  while (renders.load() < installedAt + 20) std::this_thread::yield();
  stop = true;
  render.join();
  EXPECT_EQ(nonFinite.load(), 0);
}

TEST(AIDenoiserLoaderConcurrency, RuntimesBuildAndRunOnSeveralThreadsAtOnce) {
  ASSERT_FALSE(denoise::embeddedModelArchive().empty()) << "the build embedded no model archive (ORVELLA_DF_ARCHIVE)";
  std::vector<std::vector<float>> outputs(3);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    // Every thread builds its own denoiser and feeds it the same input (seed 7, 20 blocks of 480
    // samples); a null denoiser leaves that thread's output empty.
    threads.emplace_back([&outputs, k] {
      const auto denoiser = AIDenoiserLoader::deepFilterDenoiser(1.0f);
      if (!denoiser) return;
      std::mt19937 rng(7);
      std::normal_distribution<float> d(0.0f, 0.1f);
      std::vector<float> x(20 * 480);
      for (float& v : x) v = d(rng);
      denoiser->process(x.data(), std::int64_t(x.size()));
      outputs[k] = std::move(x);
    });
  }
  for (auto& t : threads) t.join();
  // Only thread 0 is checked for emptiness; an empty output from another thread fails its equality
  // check.
  ASSERT_FALSE(outputs[0].empty());
  // The same input through independent instances gives the same output.
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
}

}  // namespace
}  // namespace orvella
