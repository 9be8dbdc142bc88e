#pragma once
// Real FFT in the packed split layout the spectral code is written against:
//  - forward(): n real samples -> n/2 complex bins in two arrays, every value twice the plain
//    DFT (X[k] = sum x[t] e^(-2 pi i k t / n)); bin 0 packs DC in `real` and Nyquist in `imag`;
//  - inverse(): the un-normalised inverse of that layout, so inverse(forward(x)) = 2 n x.
// The scale is exact (the callers compare powers against absolute thresholds).
//
// Threads: construct and destroy off the render thread (planning is serialised process-wide).
// forward() and inverse() never allocate or lock; one object serves one thread at a time (it
// owns its scratch buffers); different objects may run concurrently.
#include <cstddef>

namespace orvella::dsp {

namespace detail {
struct FftPlans;
}

class PackedRealFFT {
 public:
  // n must be even and at least 2. Throws std::invalid_argument otherwise and
  // std::runtime_error when no transform could be planned.
  explicit PackedRealFFT(std::size_t n);
  ~PackedRealFFT();
  PackedRealFFT(const PackedRealFFT&) = delete;
  PackedRealFFT& operator=(const PackedRealFFT&) = delete;

  std::size_t size() const { return n_; }

  // time: n samples; real, imag: n/2 values each. `time` may alias neither output.
  void forward(const float* time, float* real, float* imag) noexcept;
  // real, imag: n/2 values each (bin 0 packed as above); time: n samples.
  void inverse(const float* real, const float* imag, float* time) noexcept;

 private:
  std::size_t n_;
  const detail::FftPlans* plans_;
  float* timeScratch_;    // aligned like the planning buffers
  void* complexScratch_;  // n/2 + 1 complex values
};

}  // namespace orvella::dsp
