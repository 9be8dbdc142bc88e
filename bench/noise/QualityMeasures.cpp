/*
 * Compares a processed signal with its clean reference in four ways: the lag of their
 * cross-correlation peak, SI-SDR, a log-spectral distance over the reference's speech frames, and
 * the power left where the reference is silent. powerSpectra cuts both signals into the same
 * frames, so spectralMatch can compare frame t of one with frame t of the other. Each threshold is
 * taken relative to the reference's own mean power, not to a fixed level. The only state shared
 * between calls is the static window.
 */
#include "bench/noise/QualityMeasures.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/HannWindow.h"
#include "platform/dsp/PackedRealFFT.h"

namespace orvella::bench {
namespace {

constexpr std::size_t kFrame = 1024;
constexpr std::size_t kHop = 512;
constexpr std::size_t kBins = kFrame / 2;   // bins 1...511 are used; bin 0 packs DC and Nyquist
constexpr double kSpeechBelowMean = 1e-3;   // speech frames: within 30 dB of the mean frame power
constexpr double kFloorBelowMean = 1e-6;    // log-power floor: 60 dB under the mean bin power
constexpr std::size_t kPauseFrame = 480;    // 10 ms
constexpr double kPauseBelowMean = 1e-3;    // pauses: 30 dB under the mean power

double power(const float* x, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  // An empty span gives 0 instead of dividing by zero.
  return n ? s / static_cast<double>(n) : 0.0;
}

// Squared magnitudes of bins 1...511 of every full frame.
std::vector<std::vector<double>> powerSpectra(const float* x, std::size_t n) {
  // Built once on the first call and reused by every later call.
  static const std::vector<float> window = dsp::hannWindow(kFrame, dsp::HannWindowKind::denormalized);
  dsp::PackedRealFFT fft(kFrame);
  std::vector<float> frame(kFrame), re(kBins), im(kBins);
  std::vector<std::vector<double>> spectra;
  // Only full frames are taken, and a shorter tail is dropped. For example, n = 2047 gives frames
  // at 0 and 512 only, and a signal shorter than 1024 gives no spectra.
  for (std::size_t start = 0; start + kFrame <= n; start += kHop) {
    for (std::size_t i = 0; i < kFrame; ++i) frame[i] = x[start + i] * window[i];
    fft.forward(frame.data(), re.data(), im.data());
    std::vector<double> p(kBins, 0.0);
    // p[0] stays 0, so the packed bin adds nothing to any sum.
    for (std::size_t k = 1; k < kBins; ++k) {
      p[k] = static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
    }
    spectra.push_back(std::move(p));
  }
  return spectra;
}

}  // namespace

std::size_t delayOf(const std::vector<float>& x, const std::vector<float>& y, std::size_t maxDelay) {
  // n is the smallest power of two, at least 2, that is not below twice x's length. For x of 20000
  // samples that is 65536, so for y no longer than x the circular correlation equals the linear
  // one.
  std::size_t n = 2;
  while (n < 2 * x.size()) n *= 2;
  dsp::PackedRealFFT fft(n);
  std::vector<float> xp(n, 0.0f), yp(n, 0.0f), xr(n / 2), xi(n / 2), yr(n / 2), yi(n / 2), r(n);
  std::copy(x.begin(), x.end(), xp.begin());
  // y is cut to n samples if it is longer.
  std::copy(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(std::min(y.size(), n)), yp.begin());
  fft.forward(xp.data(), xr.data(), xi.data());
  fft.forward(yp.data(), yr.data(), yi.data());
  // conj(X) Y; bin 0 packs the real DC and Nyquist products.
  std::vector<float> cr(n / 2), ci(n / 2);
  cr[0] = xr[0] * yr[0];
  ci[0] = xi[0] * yi[0];
  for (std::size_t k = 1; k < n / 2; ++k) {
    // (xr - i xi)(yr + i yi). After the inverse, r[lag] sums x[t]·y[t+lag], which peaks where y is
    // x delayed by lag.
    cr[k] = xr[k] * yr[k] + xi[k] * yi[k];
    ci[k] = xr[k] * yi[k] - xi[k] * yr[k];
  }
  fft.inverse(cr.data(), ci.data(), r.data());
  // Starting at lag 0 with a strict '>' keeps the smaller lag on ties. Lags where y leads x fall
  // at the end of r and are never searched.
  std::size_t best = 0;
  for (std::size_t lag = 1; lag <= maxDelay && lag < n; ++lag) {
    if (r[lag] > r[best]) best = lag;
  }
  return best;
}

double siSdr(const float* estimate, const float* reference, std::size_t n) {
  double meanE = 0, meanR = 0;
  for (std::size_t i = 0; i < n; ++i) {
    meanE += estimate[i];
    meanR += reference[i];
  }
  // Removing both means keeps a DC offset from counting as signal or error.
  meanE /= static_cast<double>(n);
  meanR /= static_cast<double>(n);
  double dot = 0, refEnergy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += (estimate[i] - meanE) * (reference[i] - meanR);
    refEnergy += (reference[i] - meanR) * (reference[i] - meanR);
  }
  // a projects the estimate onto the reference, which is what makes the score level-free. For
  // estimate = 0.3·reference, a = 0.3 and the error is 0, so it is clamped to 1e-20 and the result
  // is very large.
  const double a = dot / std::max(refEnergy, 1e-20);
  double target = 0, error = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = a * (reference[i] - meanR);
    const double e = (estimate[i] - meanE) - t;
    target += t * t;
    error += e * e;
  }
  return 10.0 * std::log10(std::max(target, 1e-20) / std::max(error, 1e-20));
}

SpectralMatch spectralMatch(const float* estimate, const float* reference, std::size_t n) {
  const auto ref = powerSpectra(reference, n);
  const auto est = powerSpectra(estimate, n);
  std::vector<double> framePower(ref.size(), 0.0);
  double mean = 0;
  for (std::size_t t = 0; t < ref.size(); ++t) {
    for (double p : ref[t]) framePower[t] += p;
    mean += framePower[t];
  }
  // No full frame or an all-zero reference gives the default SpectralMatch.
  if (ref.empty() || mean <= 0) return {};
  mean /= static_cast<double>(ref.size());

  std::vector<std::size_t> speech;
  double refBinPower = 0, cross = 0, estEnergy = 0;
  for (std::size_t t = 0; t < ref.size(); ++t) {
    // Frames below 1e-3 × mean (30 dB down) are skipped. For example, with a mean of 10, frames
    // under 0.01 are skipped.
    if (framePower[t] < kSpeechBelowMean * mean) continue;
    speech.push_back(t);
    refBinPower += framePower[t];
    for (std::size_t k = 1; k < kBins; ++k) {
      // cross = Σ|R||E| and estEnergy = Σ|E|², so cross / estEnergy is the least-squares gain g
      // fitting g|E| to |R|. For est = 0.3·ref this gives g = 1/0.3 ≈ 3.33.
      cross += std::sqrt(ref[t][k] * est[t][k]);
      estEnergy += est[t][k];
    }
  }
  SpectralMatch m;
  m.speechFrames = speech.size();
  if (speech.empty()) return m;
  m.levelGain = estEnergy > 0 ? cross / estEnergy : 1.0;
  // The floor is the mean reference bin power over speech frames times 1e-6. It keeps the log
  // finite on empty bins and keeps near-silent bins from dominating.
  const double floor = kFloorBelowMean * refBinPower / static_cast<double>(speech.size() * (kBins - 1));
  const double g2 = m.levelGain * m.levelGain;
  double total = 0;
  for (std::size_t t : speech) {
    double sq = 0;
    for (std::size_t k = 1; k < kBins; ++k) {
      // This is the per-bin difference in dB, after the estimate's power is scaled by g². The bins
      // are RMS-averaged per frame, then the frames are averaged.
      const double d = 10.0 * std::log10((ref[t][k] + floor) / (g2 * est[t][k] + floor));
      sq += d * d;
    }
    total += std::sqrt(sq / static_cast<double>(kBins - 1));
  }
  m.logSpectralDistance = total / static_cast<double>(speech.size());
  return m;
}

PausePower pausePower(const float* signal, double gain, const float* reference, std::size_t n) {
  // Pauses are judged against the whole reference's mean power.
  const double mean = power(reference, n);
  PausePower p;
  double sum = 0;
  // The frames do not overlap, and a tail shorter than 480 samples is ignored.
  for (std::size_t start = 0; start + kPauseFrame <= n; start += kPauseFrame) {
    if (power(reference + start, kPauseFrame) >= kPauseBelowMean * mean) continue;
    sum += power(signal + start, kPauseFrame);
    ++p.frames;
  }
  // The gain is squared because this is power. With zero pause frames, power stays 0.
  if (p.frames) p.power = gain * gain * sum / static_cast<double>(p.frames);
  return p;
}

}  // namespace orvella::bench
