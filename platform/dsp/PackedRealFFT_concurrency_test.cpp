#include "platform/dsp/PackedRealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace orvella::dsp {
namespace {

// Planning touches FFTW's global state; objects of new and known sizes built on several threads
// at once must each get a working transform.
TEST(PackedRealFFTConcurrency, ObjectsBuiltAndRunOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (std::size_t n : {std::size_t{16}, static_cast<std::size_t>(96 + 2 * t), std::size_t{512}, std::size_t{1024}}) {
        PackedRealFFT fft(n);
        std::vector<float> x(n, 0.0f), re(n / 2), im(n / 2), y(n);
        x[1] = 1.0f;
        for (int r = 0; r < 50; ++r) {
          fft.forward(x.data(), re.data(), im.data());
          fft.inverse(re.data(), im.data(), y.data());
        }
        for (std::size_t i = 0; i < n; ++i) {
          const float expected = (i == 1 ? 2.0f * static_cast<float>(n) : 0.0f);
          if (std::abs(y[i] - expected) > 1e-3f) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace orvella::dsp
