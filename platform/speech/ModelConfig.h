#pragma once
// The model's settings from the config.ini of its archive: the signal path's sizes ([df]) and
// the networks' sizes ([deepfilternet]); [train] names the model. Only DeepFilterNet 3 with a
// hop of half the FFT size is accepted.
#include <string_view>

namespace orvella::speech {

struct KernelSize {
  int time = 1;
  int freq = 1;
};

struct ModelConfig {
  int sampleRate = 0;
  int fftSize = 0;
  int hopSize = 0;
  int nbErb = 0;
  int nbDf = 0;
  int minNbErbFreqs = 0;
  float normTau = 0;
  float normAlpha = 0;  // [df] norm_alpha when given, else derived from the hop and norm_tau
  int dfOrder = 0;
  int dfLookahead = 0;
  int convLookahead = 0;
  int convChannels = 0;
  KernelSize convKernelInput;   // the first convolutions of both encoder pathways
  KernelSize convKernel;        // the encoder's later convolutions
  KernelSize convTransposeKernel;
  int embHiddenDim = 0;
  int embNumLayers = 0;  // recurrent layers: 1 in the encoder, the rest in the ERB decoder
  int dfHiddenDim = 0;
  int dfNumLayers = 0;
  int dfPathwayKernelTime = 0;

  int freqBins() const { return fftSize / 2 + 1; }

  // Throws ModelError naming the first missing or unusable setting.
  static ModelConfig parse(std::string_view iniText);
};

// The exponential smoothing factor of the feature normalisation: exp(-hop / sr / tau), rounded to
// the fewest decimals (three or more) that keep it below 1 (0.99 for this model).
float normAlphaFor(int sampleRate, int hopSize, float tau);

}  // namespace orvella::speech
