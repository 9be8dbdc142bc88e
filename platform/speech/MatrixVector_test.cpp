// Each build of the matrix-vector kernel this CPU can run against plain loops, on sizes that
// leave remainders and on the model's own.
#include "platform/speech/MatrixVector.h"

#include <gtest/gtest.h>

#include <random>

namespace orvella::speech {
namespace {

TEST(MatrixVector, EveryBuildAgreesWithPlainLoops) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (const auto& [rows, cols] : {std::pair{768, 256}, std::pair{29, 37}, std::pair{5, 3}, std::pair{1, 1}}) {
    std::vector<float> a(static_cast<std::size_t>(rows * cols)), x(static_cast<std::size_t>(cols)),
        b(static_cast<std::size_t>(rows));
    for (auto* v : {&a, &x, &b}) {
      for (float& e : *v) e = d(rng);
    }
    std::vector<float> expected(b);
    for (int j = 0; j < cols; ++j) {
      for (int i = 0; i < rows; ++i) expected[std::size_t(i)] += a[std::size_t(j * rows + i)] * x[std::size_t(j)];
    }
    for (const MatrixVectorVariant& variant : matrixVectorVariants()) {
      std::vector<float> y(static_cast<std::size_t>(rows), NAN);
      variant.kernel(a.data(), rows, cols, x.data(), b.data(), y.data());
      for (int i = 0; i < rows; ++i) {
        ASSERT_NEAR(y[std::size_t(i)], expected[std::size_t(i)], 1e-4f) << variant.name << " " << rows << "x" << cols;
      }
    }
  }
}

}  // namespace
}  // namespace orvella::speech
