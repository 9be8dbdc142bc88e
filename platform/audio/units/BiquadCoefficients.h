#pragma once
// Second-order filter sections of the equaliser, designed after R. Bristow-Johnson's "Audio EQ
// Cookbook" and normalised so that a0 = 1:
//
//   y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2]
//
// With w0 = 2π·f0/fs, A = 10^(gain/40) and, for a bandwidth of BW octaves,
// alpha = sin(w0)·sinh(ln 2 / 2 · BW · w0 / sin(w0)):
//  - peaking (parametric): gain dB at f0, gain/2 dB at the band edges f0·2^(±BW/2);
//  - band stop (notch): zero at f0, −3 dB at the band edges;
//  - high pass: 2nd-order Butterworth (Q = 1/√2), −3 dB at f0; the bandwidth is not used;
//  - low and high shelf: shelf slope S = 1 (the steepest without overshoot), gain dB at DC (low) or
//    Nyquist (high), gain/2 dB at f0; the bandwidth is not used.
#include <complex>

namespace orvella {

struct BiquadCoefficients {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

  static BiquadCoefficients identity() { return {}; }
  static BiquadCoefficients peaking(double sampleRate, double frequency, double bandwidthOctaves, double gainDB);
  static BiquadCoefficients bandStop(double sampleRate, double frequency, double bandwidthOctaves);
  static BiquadCoefficients highPass(double sampleRate, double frequency);
  static BiquadCoefficients lowShelf(double sampleRate, double frequency, double gainDB);
  static BiquadCoefficients highShelf(double sampleRate, double frequency, double gainDB);

  bool isIdentity() const { return b0 == 1 && b1 == 0 && b2 == 0 && a1 == 0 && a2 == 0; }
  // H(e^jw) at `frequency`.
  std::complex<double> response(double sampleRate, double frequency) const;
  friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

}  // namespace orvella
