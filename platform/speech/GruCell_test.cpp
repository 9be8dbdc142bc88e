// The recurrent step's vectorised path against plain loops with std::exp and std::tanh.
#include "platform/speech/GruCell.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orvella::speech {
namespace {

TEST(GruCell, VectorisedStepAgreesWithPlainLoopsOverManySteps) {
  constexpr int kIn = 48, kHidden = 32;
  std::mt19937 rng(3);
  std::normal_distribution<float> d(0.0f, 0.4f);
  std::vector<float> w(3 * kHidden * kIn), r(3 * kHidden * kHidden), b(6 * kHidden);
  for (auto* v : {&w, &r, &b}) {
    for (float& x : *v) x = d(rng);
  }
  GruCell cell(kIn, kHidden, w.data(), r.data(), b.data());
  std::vector<float> fast(kHidden, 0.0f), plain(kHidden, 0.0f), x(kIn);
  for (int step = 0; step < 50; ++step) {
    for (float& v : x) v = 3.0f * d(rng);  // wide enough to saturate some gates
    cell.step(x.data(), fast.data());
    cell.stepReference(x.data(), plain.data());
    for (int i = 0; i < kHidden; ++i) ASSERT_NEAR(fast[std::size_t(i)], plain[std::size_t(i)], 2e-5f) << "step " << step;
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
