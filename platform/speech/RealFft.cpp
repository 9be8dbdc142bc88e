/*
 * Wraps FFTW plans for one size. Buffers and plans are made together and freed together, both
 * under the shared planner lock.
 */
#include "platform/speech/RealFft.h"

#include "platform/dsp/FftwPlanner.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

namespace orvella::speech {

// Allocates FFTW-aligned buffers and plans both directions on them, rather than on the callers'
// arrays. Any allocation or planning failure frees what was made and throws bad_alloc while the
// planner lock is still held.
RealFft::RealFft(int size) : size_(size) {
  if (size < 2 || size % 2) throw std::invalid_argument("RealFft: size must be even");
  const std::lock_guard<std::mutex> planning(dsp::fftwPlannerMutex());
  real_ = fftwf_alloc_real(std::size_t(size));
  bins_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(std::size_t(size / 2 + 1)));
  if (real_ && bins_) {
    auto* bins = reinterpret_cast<fftwf_complex*>(bins_);
    forwardPlan_ = fftwf_plan_dft_r2c_1d(size, real_, bins, FFTW_ESTIMATE);
    inversePlan_ = fftwf_plan_dft_c2r_1d(size, bins, real_, FFTW_ESTIMATE);
  }
  if (!forwardPlan_ || !inversePlan_) {
    release();
    throw std::bad_alloc();
  }
}

RealFft::~RealFft() {
  // Destroying a plan touches FFTW's planner state, so it takes the same lock as planning.
  const std::lock_guard<std::mutex> planning(dsp::fftwPlannerMutex());
  release();
}

void RealFft::release() {
  if (forwardPlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
  if (inversePlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
  fftwf_free(real_);
  fftwf_free(bins_);
  forwardPlan_ = inversePlan_ = nullptr;
  real_ = nullptr;
  bins_ = nullptr;
}

void RealFft::forward(const float* in, std::complex<float>* out) {
  // The plans are bound to real_ and bins_, so data is copied through them; for size 960, forward
  // reads 960 samples and writes 481 bins.
  std::copy_n(in, size_, real_);
  fftwf_execute(static_cast<fftwf_plan>(forwardPlan_));
  std::copy_n(bins_, size_ / 2 + 1, out);
}

void RealFft::inverse(const std::complex<float>* in, float* out) {
  const int n = size_ / 2 + 1;
  std::copy_n(in, n, bins_);
  // A real signal's first and last bins are real; whatever imaginary part they carry is dropped.
  bins_[0].imag(0.0f);
  bins_[n - 1].imag(0.0f);
  fftwf_execute(static_cast<fftwf_plan>(inversePlan_));  // c2r overwrites bins_, a copy
  std::copy_n(real_, size_, out);
}

}  // namespace orvella::speech
