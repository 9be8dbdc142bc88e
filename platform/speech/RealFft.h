#pragma once
// An unnormalised real FFT of one even size, forward (n reals -> n/2+1 bins) and inverse
// (n/2+1 bins -> n reals, the imaginary parts of the first and last bin ignored), over FFTW.
// Plans are made once in the constructor (FFTW_ESTIMATE, so results do not depend on timing),
// under the process-wide FFTW planner lock: the model is built on a loading queue while other
// code may plan elsewhere.
//
// Threads: construct and destroy on any thread; forward()/inverse() one thread at a time per
// object. forward() and inverse() allocate nothing.
#include <complex>

namespace orvella::speech {

class RealFft {
 public:
  explicit RealFft(int size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int size() const { return size_; }
  void forward(const float* in, std::complex<float>* out);
  void inverse(const std::complex<float>* in, float* out);

 private:
  void release();

  int size_;
  float* real_ = nullptr;
  std::complex<float>* bins_ = nullptr;
  void* forwardPlan_ = nullptr;
  void* inversePlan_ = nullptr;
};

}  // namespace orvella::speech
