/*
 * Checks that the resampler matches a direct interpolation of the whole input, both when input is
 * pushed in random chunks and when output is pulled in fixed blocks, for upsampling, downsampling
 * and equal rates.
 */
#include "platform/audio/units/LinearResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orvella {
namespace {

// Output k lies at input position k · step (input frame 0 at position 0, silence before it).
std::vector<float> reference(const std::vector<float>& in, double step, std::size_t count) {
  std::vector<float> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double p = static_cast<double>(k) * step;
    const auto i = static_cast<std::size_t>(p);
    // The zero past the last input only guards the read at the end of the vector.
    const float a = in[i], b = i + 1 < in.size() ? in[i + 1] : 0.0f;
    out.push_back(a + (b - a) * static_cast<float>(p - static_cast<double>(i)));
  }
  return out;
}

TEST(LinearResampler, PushOrPullInAnyChunksGivesTheReferenceInterpolation) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1, 1);
  std::vector<float> in(20000);
  for (auto& s : in) s = sample(random);

  for (auto [from, to] : {std::pair{44100.0, 48000.0}, std::pair{48000.0, 44100.0}, std::pair{48000.0, 48000.0}}) {
    const double step = from / to;
    // Push: whatever chunks arrive, every input is consumed.
    LinearResampler push;
    push.configure(from, to, 1);
    std::vector<float> pushed;
    std::uniform_int_distribution<std::uint32_t> chunk(1, 700);
    for (std::size_t at = 0; at < in.size();) {
      const std::uint32_t n = std::min<std::uint32_t>(chunk(random), static_cast<std::uint32_t>(in.size() - at));
      // A buffer of maximumOutputFor(n) frames holds everything n inputs can yield, so each chunk
      // must be consumed in full.
      std::vector<float> out(push.maximumOutputFor(n));
      const float* src[] = {in.data() + at};
      float* dst[] = {out.data()};
      std::uint32_t used = 0;
      const std::uint32_t made = push.process(src, n, dst, static_cast<std::uint32_t>(out.size()), used);
      ASSERT_EQ(used, n);
      pushed.insert(pushed.end(), out.begin(), out.begin() + made);
      at += n;
    }
    // The output count stays within two frames of in.size() / step.
    EXPECT_NEAR(static_cast<double>(pushed.size()), in.size() / step, 2.0);
    const auto expected = reference(in, step, pushed.size());
    // The 1e-5 tolerance allows for position_ being summed step by step, while the reference
    // multiplies k · step.
    for (std::size_t k = 0; k < pushed.size(); ++k) ASSERT_NEAR(pushed[k], expected[k], 1e-5) << from << "→" << to << " @" << k;

    // Pull: fixed output blocks, taking only the inputs they need.
    LinearResampler pull;
    pull.configure(from, to, 1);
    std::vector<float> pulled;
    std::size_t at = 0;
    while (pulled.size() < 15000) {
      std::vector<float> out(480);
      // Only maximumInputFor(480) inputs are offered, yet each block must yield all 480, and `at`
      // advances by the inputs actually used. 32 blocks (15360 outputs) need about 16720 inputs at
      // 48 → 44.1 kHz, within the 20000.
      const std::uint32_t available = std::min<std::uint32_t>(pull.maximumInputFor(480), static_cast<std::uint32_t>(in.size() - at));
      const float* src[] = {in.data() + at};
      float* dst[] = {out.data()};
      std::uint32_t used = 0;
      ASSERT_EQ(pull.process(src, available, dst, 480, used), 480u);
      at += used;
      pulled.insert(pulled.end(), out.begin(), out.end());
    }
    const auto expectedPull = reference(in, step, pulled.size());
    for (std::size_t k = 0; k < pulled.size(); ++k) ASSERT_NEAR(pulled[k], expectedPull[k], 1e-5) << k;
  }
}

}  // namespace
}  // namespace orvella
