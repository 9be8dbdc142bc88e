// The convolution's fast path (unrolled input times a weight matrix) against its plain loops,
// on random weights and frames, for every kind of layer the networks use.
#include "platform/speech/FrameConv.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/speech/TestRandom.h"

#include "platform/speech/ModelError.h"

namespace orvella::speech {
namespace {

// One layer shape under test; `name` becomes the test's suffix and `bias` chooses whether random
// biases are drawn.
struct ConvCase {
  const char* name;
  FrameConv::Geometry g;
  bool bias;
};

class FrameConvPaths : public ::testing::TestWithParam<ConvCase> {};

using testing::randomValues;

TEST_P(FrameConvPaths, FastPathAgreesWithPlainLoops) {
  const FrameConv::Geometry& g = GetParam().g;
  std::mt19937 rng(7);
  // Weights per output channel. FirstComplexConv has 2 / 2 * 3 * 3 = 9, so 64 * 9 weights.
  const std::size_t depth = std::size_t(g.inChannels / g.groups * g.kernelTime * g.kernelFreq);
  FrameConv conv(g, randomValues(std::size_t(g.outChannels) * depth, rng),
                 GetParam().bias ? randomValues(std::size_t(g.outChannels), rng) : std::vector<float>{});
  std::vector<std::vector<float>> frames;
  std::vector<const float*> taps;
  // Draws one random frame per time tap, oldest first, as run() reads them.
  for (int t = 0; t < g.kernelTime; ++t) frames.push_back(randomValues(std::size_t(g.inChannels * g.inWidth), rng));
  for (const auto& f : frames) taps.push_back(f.data());
  // Filling both buffers with NaN makes any value a path leaves unwritten fail ASSERT_NEAR.
  std::vector<float> fast(std::size_t(conv.outSize()), NAN), plain(std::size_t(conv.outSize()), NAN);
  conv.run(taps.data(), fast.data());
  conv.runReference(taps.data(), plain.data());
  for (std::size_t i = 0; i < fast.size(); ++i) ASSERT_NEAR(fast[i], plain[i], 1e-5f) << "value " << i;
}

// in, out, groups, kernel time, kernel freq, stride, pad, width
INSTANTIATE_TEST_SUITE_P(
    NetworkLayers, FrameConvPaths,
    ::testing::Values(ConvCase{"FirstErbConv", {1, 64, 1, 3, 3, 1, 1, 32}, true},
                      ConvCase{"FirstComplexConv", {2, 64, 2, 3, 3, 1, 1, 96}, false},
                      ConvCase{"DepthwiseHalving", {64, 64, 64, 1, 3, 2, 1, 32}, false},
                      ConvCase{"DepthwiseOddWidth", {64, 64, 64, 1, 3, 2, 1, 17}, false},
                      ConvCase{"Pointwise", {64, 64, 1, 1, 1, 1, 0, 16}, true},
                      ConvCase{"DepthwiseScale", {64, 64, 64, 1, 1, 1, 0, 8}, true},
                      ConvCase{"DeepFilterPathway", {64, 10, 2, 5, 1, 1, 0, 96}, false},
                      ConvCase{"GainOutput", {64, 1, 1, 1, 3, 1, 1, 32}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Here 4 inputs in 2 groups with a 1 x 3 kernel need 4 * 2 * 3 = 24 weights and a bias that is
// empty or 4 long.
TEST(FrameConvGeometry, InconsistentWeightsAreRejected) {
  const FrameConv::Geometry g{4, 4, 2, 1, 3, 1, 1, 8};
  // 5 weights instead of 24.
  EXPECT_THROW(FrameConv(g, std::vector<float>(5), {}), ModelError);
  // The weight count is right, but the bias has 3 values for 4 outputs.
  EXPECT_THROW(FrameConv(g, std::vector<float>(4 * 2 * 3), std::vector<float>(3)), ModelError);
  // 3 input channels do not split into 2 groups. The 12 weights equal 4 * (3 / 2 rounded down) *
  // 3, so only the channel split is under test.
  EXPECT_THROW(FrameConv({3, 4, 2, 1, 3, 1, 1, 8}, std::vector<float>(4 * 3), {}), ModelError);
  EXPECT_NO_THROW(FrameConv(g, std::vector<float>(4 * 2 * 3), std::vector<float>(4)));
}

}  // namespace
}  // namespace orvella::speech
