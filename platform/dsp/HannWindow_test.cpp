/*
 * Checks windows against the closed form: an exact zero at the start, the peak at n/2, periodic
 * symmetry, half-hop copies summing to one, and the normalized kind as a fixed multiple with unit
 * mean square.
 */
#include "platform/dsp/HannWindow.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orvella::dsp {
namespace {

TEST(HannWindow, DenormalizedIsPeriodicWithUnitPeakAndSumsToOneAtHalfHop) {
  const auto w = hannWindow(1024, HannWindowKind::denormalized);
  ASSERT_EQ(w.size(), 1024u);
  // Exactly zero, since cos(0) is exactly 1.
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_FLOAT_EQ(w[512], 1.0f);
  EXPECT_FLOAT_EQ(w[256], 0.5f);
  EXPECT_FLOAT_EQ(w[1], w[1023]);  // periodic: symmetric about n/2, not about (n-1)/2
  for (std::size_t i = 0; i < 512; ++i) EXPECT_NEAR(w[i] + w[i + 512], 1.0f, 1e-6f) << i;
}

TEST(HannWindow, NormalizedUsesTheFixedScaleOf0_8165) {
  const auto d = hannWindow(1024, HannWindowKind::denormalized);
  const auto n = hannWindow(1024, HannWindowKind::normalized);
  EXPECT_FLOAT_EQ(n[512], 1.633f);
  // 0.8165 / 0.5 is 1.633, so each normalized value is the denormalized one times 1.633.
  for (std::size_t i = 1; i < 1024; i += 37) EXPECT_NEAR(n[i], d[i] * 1.633f, 1e-6f) << i;
  // Mean square close to 1 (0.8165 is sqrt(2/3) rounded).
  const double ms = std::inner_product(n.begin(), n.end(), n.begin(), 0.0) / 1024.0;
  EXPECT_NEAR(ms, 1.0, 1e-4);
}

}  // namespace
}  // namespace orvella::dsp
