// Each build of the dense kernels this CPU can run against plain loops, on sizes that leave
// remainders and on the model's own.
#include "platform/speech/DenseKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/speech/TestRandom.h"

namespace orvella::speech {
namespace {

using testing::randomValues;

TEST(DenseKernels, MatrixVectorEveryBuildAgreesWithPlainLoops) {
  std::mt19937 rng(11);
  // 37 columns leave one after groups of four, 3 columns use only the remainder loop, and 1 x 1 is
  // the smallest case.
  for (const auto& [rows, cols] : {std::pair{768, 256}, std::pair{29, 37}, std::pair{5, 3}, std::pair{1, 1}}) {
    const auto a = randomValues(std::size_t(rows) * std::size_t(cols), rng);
    const auto x = randomValues(std::size_t(cols), rng);
    const auto b = randomValues(std::size_t(rows), rng);
    // The reference starts from b and adds column by column, reading column-major A at j x rows +
    // i.
    std::vector<float> expected(b);
    for (int j = 0; j < cols; ++j) {
      for (int i = 0; i < rows; ++i) expected[std::size_t(i)] += a[std::size_t(j * rows + i)] * x[std::size_t(j)];
    }
    for (const DenseKernelVariant& variant : denseKernelVariants()) {
      // The output starts as NaN, so any element a kernel leaves unwritten fails the comparison.
      std::vector<float> y(expected.size(), NAN);
      variant.matrixVector(a.data(), rows, cols, x.data(), b.data(), y.data());
      for (std::size_t i = 0; i < y.size(); ++i) {
        ASSERT_NEAR(y[i], expected[i], 1e-4f) << variant.name << " " << rows << "x" << cols;
      }
    }
  }
}

TEST(DenseKernels, MatrixMultiplyEveryBuildAgreesWithPlainLoops) {
  std::mt19937 rng(12);
  struct Size {
    int rows, depth, cols;
    bool bias;
  };
  // A depth of 9 leaves one row after groups of four and a depth of 7 leaves three; cases with and
  // without bias cover the null-bias path.
  for (const Size s : {Size{64, 64, 96, true}, Size{5, 160, 96, false}, Size{64, 9, 32, true}, Size{3, 7, 5, false},
                       Size{1, 1, 1, true}}) {
    const auto w = randomValues(std::size_t(s.rows) * std::size_t(s.depth), rng);
    const auto x = randomValues(std::size_t(s.depth) * std::size_t(s.cols), rng);
    const auto bias = randomValues(std::size_t(s.rows), rng);
    std::vector<float> expected(std::size_t(s.rows) * std::size_t(s.cols));
    for (int r = 0; r < s.rows; ++r) {
      for (int f = 0; f < s.cols; ++f) {
        float acc = s.bias ? bias[std::size_t(r)] : 0.0f;
        // Each reference element is the dot product of row r of W and column f of X.
        for (int k = 0; k < s.depth; ++k) acc += w[std::size_t(r * s.depth + k)] * x[std::size_t(k * s.cols + f)];
        expected[std::size_t(r * s.cols + f)] = acc;
      }
    }
    for (const DenseKernelVariant& variant : denseKernelVariants()) {
      std::vector<float> out(expected.size(), NAN);
      variant.matrixMultiply(w.data(), s.rows, s.depth, x.data(), s.cols, s.bias ? bias.data() : nullptr, out.data());
      for (std::size_t i = 0; i < out.size(); ++i) {
        // The 1e-4 tolerance allows for the grouped summation order and FMA rounding differing
        // from the plain loops.
        ASSERT_NEAR(out[i], expected[i], 1e-4f) << variant.name << " " << s.rows << "x" << s.depth << "x" << s.cols;
      }
    }
  }
}

}  // namespace
}  // namespace orvella::speech
