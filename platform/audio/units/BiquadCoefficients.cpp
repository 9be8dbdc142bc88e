/*
 * Computes second-order filter coefficients for peaking, band-stop, high-pass and shelving shapes.
 * The inputs are sample rate, centre or corner frequency, bandwidth in octaves and gain in dB.
 * response() evaluates a filter's complex response at any frequency. Each design forms six raw
 * terms and divides five of them by a0, so the stored form has a leading denominator term of 1.
 */
#include "platform/audio/units/BiquadCoefficients.h"

#include <cmath>
#include <numbers>

namespace orvella {
namespace {

struct Angle {
  double w0, cosw, sinw;
  Angle(double sampleRate, double frequency)
      : w0(2 * std::numbers::pi * frequency / sampleRate), cosw(std::cos(w0)), sinw(std::sin(w0)) {}
  double bandwidthAlpha(double octaves) const {
    // Turns a bandwidth in octaves into alpha, scaling it by the ratio w0/sinw.
    return sinw * std::sinh(std::numbers::ln2 / 2 * octaves * w0 / sinw);
  }
};

BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  // a0 is not stored, so response() takes the denominator's first term as 1.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

BiquadCoefficients BiquadCoefficients::peaking(double fs, double f0, double octaves, double gainDB) {
  const Angle w(fs, f0);
  // A is the square root of the linear gain. For example, 6 dB gives A ≈ 1.41, so the gain at f0,
  // A², is about 2.
  const double A = std::pow(10.0, gainDB / 40), alpha = w.bandwidthAlpha(octaves);
  return normalised(1 + alpha * A, -2 * w.cosw, 1 - alpha * A, 1 + alpha / A, -2 * w.cosw, 1 - alpha / A);
}

BiquadCoefficients BiquadCoefficients::bandStop(double fs, double f0, double octaves) {
  const Angle w(fs, f0);
  const double alpha = w.bandwidthAlpha(octaves);
  // The numerator's zeros lie on the unit circle at ±w0, so the response at f0 is zero.
  return normalised(1, -2 * w.cosw, 1, 1 + alpha, -2 * w.cosw, 1 - alpha);
}

BiquadCoefficients BiquadCoefficients::highPass(double fs, double f0) {
  const Angle w(fs, f0);
  const double alpha = w.sinw / std::numbers::sqrt2;  // sin(w0) / (2Q), Q = 1/√2
  return normalised((1 + w.cosw) / 2, -(1 + w.cosw), (1 + w.cosw) / 2, 1 + alpha, -2 * w.cosw, 1 - alpha);
}

BiquadCoefficients BiquadCoefficients::lowShelf(double fs, double f0, double gainDB) {
  const Angle w(fs, f0);
  const double A = std::pow(10.0, gainDB / 40), alpha = w.sinw / std::numbers::sqrt2;  // S = 1
  const double k = 2 * std::sqrt(A) * alpha;
  return normalised(A * ((A + 1) - (A - 1) * w.cosw + k), 2 * A * ((A - 1) - (A + 1) * w.cosw),
                    A * ((A + 1) - (A - 1) * w.cosw - k), (A + 1) + (A - 1) * w.cosw + k,
                    -2 * ((A - 1) + (A + 1) * w.cosw), (A + 1) + (A - 1) * w.cosw - k);
}

BiquadCoefficients BiquadCoefficients::highShelf(double fs, double f0, double gainDB) {
  const Angle w(fs, f0);
  const double A = std::pow(10.0, gainDB / 40), alpha = w.sinw / std::numbers::sqrt2;  // S = 1
  const double k = 2 * std::sqrt(A) * alpha;
  return normalised(A * ((A + 1) + (A - 1) * w.cosw + k), -2 * A * ((A - 1) + (A + 1) * w.cosw),
                    A * ((A + 1) + (A - 1) * w.cosw - k), (A + 1) - (A - 1) * w.cosw + k,
                    2 * ((A - 1) - (A + 1) * w.cosw), (A + 1) - (A - 1) * w.cosw - k);
}

std::complex<double> BiquadCoefficients::response(double fs, double f) const {
  // z1 is e^(-jω) at the probed frequency, so the ratio gives H at f. For example, f = fs/4 gives
  // z1 = -j.
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / fs);
  const std::complex<double> z2 = z1 * z1;
  // At 0 Hz, z1 = 1, which gives the DC gain (b0+b1+b2)/(1+a1+a2).
  return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

}  // namespace orvella
