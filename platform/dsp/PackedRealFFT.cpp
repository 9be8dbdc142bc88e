/*
 * Wraps FFTW's single-precision real-to-complex and complex-to-real transforms in a packed split
 * layout. Plans are made once per size under the process-wide planner mutex and shared by every
 * object of that size. Each object owns aligned scratch arrays and runs the shared plans on them
 * with FFTW's new-array execute calls. forward() copies its input into scratch, transforms it and
 * packs doubled bins; inverse() unpacks into the complex scratch and transforms back.
 */
#include "platform/dsp/PackedRealFFT.h"

#include <fftw3.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/dsp/FftwPlanner.h"

namespace orvella::dsp {

// One pair of plans per size, made once and kept for the life of the process; every object of
// that size executes them on its own (equally aligned) arrays.
struct detail::FftPlans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

namespace {

// Returns null when allocation or planning fails; a failed size is not cached, so a later call
// tries again.
const detail::FftPlans* plansFor(std::size_t n) {
  std::lock_guard<std::mutex> lock(fftwPlannerMutex());
  // Never destroyed: plans stay valid for objects that outlive static destruction.
  static auto* cache = new std::map<std::size_t, detail::FftPlans>();
  if (auto it = cache->find(n); it != cache->end()) return &it->second;

  // These arrays serve only for planning; the plans later run on each object's own scratch, which
  // comes from the same allocator and so has the same alignment.
  float* time = fftwf_alloc_real(n);
  fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
  detail::FftPlans plans;
  if (time != nullptr && spectrum != nullptr) {
    const int size = static_cast<int>(n);
    // ESTIMATE: quick and deterministic (MEASURE would pick plans by timing them).
    plans.forward = fftwf_plan_dft_r2c_1d(size, time, spectrum, FFTW_ESTIMATE);
    plans.inverse = fftwf_plan_dft_c2r_1d(size, spectrum, time, FFTW_ESTIMATE);
  }
  fftwf_free(time);
  fftwf_free(spectrum);
  if (plans.forward == nullptr || plans.inverse == nullptr) {
    if (plans.forward != nullptr) fftwf_destroy_plan(plans.forward);
    if (plans.inverse != nullptr) fftwf_destroy_plan(plans.inverse);
    return nullptr;
  }
  return &cache->emplace(n, plans).first->second;
}

}  // namespace

PackedRealFFT::PackedRealFFT(std::size_t n) : n_(n), plans_(nullptr), timeScratch_(nullptr), complexScratch_(nullptr) {
  // The size must be even because bin 0 packs Nyquist and the loops run over n/2; the 2^30 cap
  // keeps n within the int that FFTW takes.
  if (n < 2 || n % 2 != 0 || n > (1u << 30)) {
    throw std::invalid_argument("PackedRealFFT: size must be even and at least 2, got " + std::to_string(n));
  }
  plans_ = plansFor(n);
  if (plans_ == nullptr) throw std::runtime_error("PackedRealFFT: no FFT plan for size " + std::to_string(n));
  timeScratch_ = fftwf_alloc_real(n);
  complexScratch_ = fftwf_alloc_complex(n / 2 + 1);
  if (timeScratch_ == nullptr || complexScratch_ == nullptr) {
    fftwf_free(timeScratch_);
    fftwf_free(complexScratch_);
    throw std::runtime_error("PackedRealFFT: out of memory");
  }
  std::memset(timeScratch_, 0, n * sizeof(float));
  std::memset(complexScratch_, 0, (n / 2 + 1) * sizeof(fftwf_complex));
}

PackedRealFFT::~PackedRealFFT() {
  fftwf_free(timeScratch_);
  fftwf_free(complexScratch_);
}

void PackedRealFFT::forward(const float* time, float* real, float* imag) noexcept {
  auto* spectrum = static_cast<fftwf_complex*>(complexScratch_);
  std::memcpy(timeScratch_, time, n_ * sizeof(float));
  fftwf_execute_dft_r2c(plans_->forward, timeScratch_, spectrum);
  const std::size_t half = n_ / 2;
  // The factor 2 gives the packed scale, and bins 0 and n/2 keep only their real parts: for n = 8,
  // real[0] = 2 X[0] and imag[0] = 2 X[4].
  real[0] = 2.0f * spectrum[0][0];
  imag[0] = 2.0f * spectrum[half][0];
  for (std::size_t k = 1; k < half; ++k) {
    real[k] = 2.0f * spectrum[k][0];
    imag[k] = 2.0f * spectrum[k][1];
  }
}

void PackedRealFFT::inverse(const float* real, const float* imag, float* time) noexcept {
  auto* spectrum = static_cast<fftwf_complex*>(complexScratch_);
  const std::size_t half = n_ / 2;
  spectrum[0][0] = real[0];
  spectrum[0][1] = 0.0f;
  // The imaginary parts of the DC and Nyquist bins are set to zero, as a real signal's are.
  spectrum[half][0] = imag[0];
  spectrum[half][1] = 0.0f;
  for (std::size_t k = 1; k < half; ++k) {
    spectrum[k][0] = real[k];
    spectrum[k][1] = imag[k];
  }
  // c2r overwrites its input, which is our scratch.
  fftwf_execute_dft_c2r(plans_->inverse, spectrum, timeScratch_);
  // Copying out of scratch means `time` need not share the planning buffers' alignment.
  std::memcpy(time, timeScratch_, n_ * sizeof(float));
}

}  // namespace orvella::dsp
