#include "platform/dsp/PackedRealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace orvella::dsp {
namespace {

std::vector<float> randomSignal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

// The textbook DFT in double precision, X[k] = sum x[t] e^(-2 pi i k t / n).
std::complex<double> directDft(const std::vector<float>& x, std::size_t k) {
  const double n = static_cast<double>(x.size());
  std::complex<double> acc = 0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    const double phase = -2.0 * std::numbers::pi * static_cast<double>(k * t % x.size()) / n;
    acc += static_cast<double>(x[t]) * std::polar(1.0, phase);
  }
  return acc;
}

class PackedRealFFTSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PackedRealFFTSizes, ForwardIsTwiceTheDftWithDcAndNyquistPackedInBinZero) {
  const std::size_t n = GetParam();
  const auto x = randomSignal(n, 7 + static_cast<unsigned>(n));
  PackedRealFFT fft(n);
  std::vector<float> re(n / 2), im(n / 2);
  fft.forward(x.data(), re.data(), im.data());

  // float accumulation over n terms of magnitude <= 1: relative error a few 1e-7 of sqrt(n) scale.
  const double tol = 1e-5 * static_cast<double>(n);
  EXPECT_NEAR(re[0], 2.0 * directDft(x, 0).real(), tol);
  EXPECT_NEAR(im[0], 2.0 * directDft(x, n / 2).real(), tol);
  for (std::size_t k = 1; k < n / 2; ++k) {
    const auto expected = 2.0 * directDft(x, k);
    EXPECT_NEAR(re[k], expected.real(), tol) << "bin " << k;
    EXPECT_NEAR(im[k], expected.imag(), tol) << "bin " << k;
  }
}

TEST_P(PackedRealFFTSizes, InverseIsUnnormalisedSynthesisOfThePackedSpectrum) {
  const std::size_t n = GetParam();
  const std::size_t half = n / 2;
  // An arbitrary packed spectrum, not necessarily one that forward() produced.
  const auto re = randomSignal(half, 100 + static_cast<unsigned>(n));
  const auto im = randomSignal(half, 200 + static_cast<unsigned>(n));
  PackedRealFFT fft(n);
  std::vector<float> time(n);
  fft.inverse(re.data(), im.data(), time.data());

  // y[t] = re0 + nyq (-1)^t + 2 sum_{k=1}^{n/2-1} Re((re_k + i im_k) e^(2 pi i k t / n)).
  const double tol = 1e-5 * static_cast<double>(n);
  for (std::size_t t = 0; t < n; ++t) {
    double y = re[0] + (t % 2 == 0 ? 1.0 : -1.0) * im[0];
    for (std::size_t k = 1; k < half; ++k) {
      const double phase = 2.0 * std::numbers::pi * static_cast<double>(k * t % n) / static_cast<double>(n);
      y += 2.0 * (re[k] * std::cos(phase) - im[k] * std::sin(phase));
    }
    EXPECT_NEAR(time[t], y, tol) << "sample " << t;
  }
}

TEST_P(PackedRealFFTSizes, ForwardThenInverseGivesTwoNTimesTheInput) {
  const std::size_t n = GetParam();
  const auto x = randomSignal(n, 300 + static_cast<unsigned>(n));
  PackedRealFFT fft(n);
  std::vector<float> re(n / 2), im(n / 2), y(n);
  fft.forward(x.data(), re.data(), im.data());
  fft.inverse(re.data(), im.data(), y.data());
  const float scale = 1.0f / (2.0f * static_cast<float>(n));
  for (std::size_t t = 0; t < n; ++t) EXPECT_NEAR(y[t] * scale, x[t], 2e-6f) << "sample " << t;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackedRealFFTSizes, ::testing::Values(2, 8, 64, 960, 1024));

TEST(PackedRealFFT, FullScaleCosineAtBinCentreHasPowerOfTwiceHalfN) {
  // The absolute scale the spectral thresholds rely on: a unit cosine at bin 10 of 1024 points
  // has DFT magnitude n/2, packed magnitude n, power n^2.
  const std::size_t n = 1024;
  std::vector<float> x(n);
  for (std::size_t t = 0; t < n; ++t) x[t] = static_cast<float>(std::cos(2 * std::numbers::pi * 10 * t / n));
  PackedRealFFT fft(n);
  std::vector<float> re(n / 2), im(n / 2);
  fft.forward(x.data(), re.data(), im.data());
  EXPECT_NEAR(re[10] * re[10] + im[10] * im[10], 1024.0f * 1024.0f, 1.0f);
  EXPECT_NEAR(re[0], 0.0f, 1e-3f);
  EXPECT_NEAR(im[0], 0.0f, 1e-3f);
}

TEST(PackedRealFFT, RejectsOddAndTinySizes) {
  EXPECT_THROW(PackedRealFFT(0), std::invalid_argument);
  EXPECT_THROW(PackedRealFFT(1), std::invalid_argument);
  EXPECT_THROW(PackedRealFFT(1023), std::invalid_argument);
}

}  // namespace
}  // namespace orvella::dsp
