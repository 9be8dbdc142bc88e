// The recurrent step's vectorised path against plain loops with std::exp and std::tanh.
#include "platform/speech/GruCell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orvella::speech {
namespace {

class GruSizes : public ::testing::TestWithParam<std::pair<int, int>> {};

// Sizes of the model, and odd ones that leave remainders in the vectorised loops.
INSTANTIATE_TEST_SUITE_P(InputAndHidden, GruSizes,
                         ::testing::Values(std::pair{256, 256}, std::pair{48, 32}, std::pair{37, 29}));

TEST_P(GruSizes, VectorisedStepAgreesWithPlainLoopsOverManySteps) {
  const auto [kIn, kHidden] = GetParam();
  std::mt19937 rng(3);
  // Weights scaled by fan-in as trained layers are, and a wide input that saturates some gates.
  std::normal_distribution<float> wd(0.0f, 1.5f / std::sqrt(float(kIn))), rd(0.0f, 1.5f / std::sqrt(float(kHidden))),
      xd(0.0f, 1.5f);
  std::vector<float> w(std::size_t(3 * kHidden * kIn)), r(std::size_t(3 * kHidden * kHidden)),
      b(std::size_t(6 * kHidden));
  for (float& v : w) v = wd(rng);
  for (float& v : r) v = rd(rng);
  for (float& v : b) v = xd(rng) * 0.3f;
  GruCell cell(kIn, kHidden, w.data(), r.data(), b.data());
  std::vector<float> fast(static_cast<std::size_t>(kHidden), 0.0f), plain(fast), x(static_cast<std::size_t>(kIn));
  for (int step = 0; step < 50; ++step) {
    for (float& v : x) v = xd(rng);
    fast = plain;  // both from the same state: the step, not the recurrence's drift, is compared
    cell.step(x.data(), fast.data());
    cell.stepReference(x.data(), plain.data());
    for (int i = 0; i < kHidden; ++i) ASSERT_NEAR(fast[std::size_t(i)], plain[std::size_t(i)], 1e-5f) << "step " << step;
  }
}

TEST(GruCell, KeepsTheHiddenStateWhenTheUpdateGateIsClosed) {
  // Update-gate bias +40: z = 1, so h stays whatever the input.
  constexpr int kIn = 4, kHidden = 4;
  std::vector<float> w(3 * kHidden * kIn, 0.5f), r(3 * kHidden * kHidden, 0.5f), b(6 * kHidden, 0.0f);
  for (int i = 0; i < kHidden; ++i) b[std::size_t(i)] = 40.0f;
  GruCell cell(kIn, kHidden, w.data(), r.data(), b.data());
  std::vector<float> h = {0.1f, -0.2f, 0.3f, -0.4f};
  const std::vector<float> before = h;
  const std::vector<float> x = {1, 2, 3, 4};
  cell.step(x.data(), h.data());
  for (int i = 0; i < kHidden; ++i) EXPECT_NEAR(h[std::size_t(i)], before[std::size_t(i)], 1e-6f);
}

}  // namespace
}  // namespace orvella::speech
