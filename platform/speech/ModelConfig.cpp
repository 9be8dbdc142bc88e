/*
 * Reads the model's config.ini into a ModelConfig. A private Reader wraps INIReader so that each
 * lookup either returns a value whose whole text parsed and sits in range, or throws ModelError
 * naming the section and key. parse() reads every field through the Reader and derives normAlpha
 * when the file has none. It then checks the cross-field rules: the hop must be half the FFT, the
 * band counts must fit the bins, the two look-aheads must match and the kernels must have a time
 * size of 1 and an odd frequency size.
 */
#include "platform/speech/ModelConfig.h"

#include <INIReader.h>

#include <cmath>
#include <string>

#include "platform/speech/ModelError.h"

namespace orvella::speech {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : ini_(text.data(), text.size()) {
    // Any nonzero result is fatal; a positive one is the first line that failed to parse.
    if (ini_.ParseError() != 0) {
      throw ModelError("config.ini: syntax error on line " + std::to_string(ini_.ParseError()));
    }
  }
  bool has(const char* section, const char* key) const { return ini_.HasValue(section, key); }
  std::string text(const char* section, const char* key) const {
    if (!has(section, key)) throw ModelError(std::string("config.ini: missing ") + section + "." + key);
    return ini_.Get(section, key, "");
  }
  // A whole number in [min, max].
  int integer(const char* section, const char* key, int min, int max) const {
    // std::stol out of range throws, and number() turns that into bad(). The range test runs on
    // the double before narrowing to int. "48000" passes, while "48000Hz" uses 5 of 7 characters
    // and is rejected.
    const double v = number(section, key, [](const std::string& t, std::size_t* used) { return double(std::stol(t, used)); });
    if (v < min || v > max) throw bad(section, key);
    return int(v);
  }
  float real(const char* section, const char* key) const {
    return float(number(section, key, [](const std::string& t, std::size_t* used) { return std::stod(t, used); }));
  }
  KernelSize kernel(const char* section, const char* key) const {
    const std::string t = text(section, key);
    const std::size_t comma = t.find(',');
    // std::stoi throws when no digits are found or the value overflows; both cases fall through to
    // bad().
    try {
      if (comma != std::string::npos) {
        std::size_t a = 0, b = 0;
        const int time = std::stoi(t.substr(0, comma), &a);
        const std::string rest = t.substr(comma + 1);
        const int freq = std::stoi(rest, &b);
        // a == comma requires the time part to be wholly numeric, and b == rest.size() does the
        // same for the frequency part. "1,3" gives {1, 3}, and "1,3x" is rejected. Both values
        // must lie in 1..63.
        if (a == comma && b == rest.size() && time > 0 && freq > 0 && time < 64 && freq < 64) {
          return {time, freq};
        }
      }
    } catch (const std::exception&) {
    }
    throw bad(section, key);
  }

 private:
  ModelError bad(const char* section, const char* key) const {
    return ModelError(std::string("config.ini: bad ") + section + "." + key + " = " + ini_.Get(section, key, ""));
  }
  // The whole value read by `parse`, which must be finite.
  template <class Parse>
  double number(const char* section, const char* key, Parse parse) const {
    const std::string t = text(section, key);
    std::size_t used = 0;
    double v = 0;
    try {
      v = parse(t, &used);
    } catch (const std::exception&) {
      // A used count of 0 marks failure, so a thrown parse and empty text both end at bad() below.
      used = 0;
    }
    // used != t.size() rejects trailing text. The isfinite check rejects "inf" and "nan", which
    // std::stod accepts.
    if (used == 0 || used != t.size() || !std::isfinite(v)) throw bad(section, key);
    return v;
  }

  INIReader ini_;
};

}  // namespace

// alpha = exp(-hop / rate / tau) is rounded to 3 decimals, and to more decimals only while
// rounding still gives 1, up to 9 decimals. At 48 kHz with a hop of 480 and tau 100, alpha is
// about 0.99990. That rounds to 1.000 at 3 decimals, so the result is 0.9999 at 4. If alpha still
// rounds to 1 at 9 decimals, 1 is returned and parse() rejects it.
float normAlphaFor(int sampleRate, int hopSize, float tau) {
  const float dt = float(hopSize) / float(sampleRate);
  const float alpha = std::exp(-dt / tau);
  float a = 1.0f;
  for (int precision = 3; a >= 1.0f && precision < 10; ++precision) {
    const float p = std::pow(10.0f, float(precision));
    a = std::round(alpha * p) / p;
  }
  return a;
}

ModelConfig ModelConfig::parse(std::string_view iniText) {
  const Reader ini(iniText);
  // Only the deepfilternet3 layout is read; any other model name stops here.
  if (ini.text("train", "model") != "deepfilternet3") {
    throw ModelError("config.ini: model " + ini.text("train", "model") + " is not deepfilternet3");
  }
  ModelConfig c;
  // Every size and count is bounded well above the published model's (48 kHz, an FFT of 960,
  // 32 ERB bands, 96 deep-filter bins, 64 channels, 256 hidden units) and low enough that no
  // product of the networks' shapes can leave an int: overflow is impossible by construction.
  c.sampleRate = ini.integer("df", "sr", 8000, 192000);
  c.fftSize = ini.integer("df", "fft_size", 2, 4096);
  c.hopSize = ini.integer("df", "hop_size", 1, 2048);
  c.nbErb = ini.integer("df", "nb_erb", 1, 256);
  c.nbDf = ini.integer("df", "nb_df", 1, 1024);
  c.minNbErbFreqs = ini.integer("df", "min_nb_erb_freqs", 1, 256);
  c.normTau = ini.real("df", "norm_tau");
  // df_order and df_lookahead moved from [deepfilternet] to [df] between model versions.
  const char* dfSection = ini.has("df", "df_order") ? "df" : "deepfilternet";
  c.dfOrder = ini.integer(dfSection, "df_order", 1, 32);
  // The look-ahead picks its section on its own, so it need not sit in the same section as
  // df_order.
  c.dfLookahead = ini.integer(ini.has("df", "df_lookahead") ? "df" : "deepfilternet", "df_lookahead", 0, 31);
  c.convLookahead = ini.integer("deepfilternet", "conv_lookahead", 0, 31);
  c.convChannels = ini.integer("deepfilternet", "conv_ch", 1, 256);
  c.convKernelInput = ini.kernel("deepfilternet", "conv_kernel_inp");
  c.convKernel = ini.kernel("deepfilternet", "conv_kernel");
  c.convTransposeKernel = ini.kernel("deepfilternet", "convt_kernel");
  c.embHiddenDim = ini.integer("deepfilternet", "emb_hidden_dim", 1, 1024);
  c.embNumLayers = ini.integer("deepfilternet", "emb_num_layers", 2, 8);
  c.dfHiddenDim = ini.integer("deepfilternet", "df_hidden_dim", 1, 1024);
  c.dfNumLayers = ini.integer("deepfilternet", "df_num_layers", 1, 8);
  c.dfPathwayKernelTime = ini.integer("deepfilternet", "df_pathway_kernel_size_t", 1, 32);

  // A tau that is zero or negative would make alpha 1 or more.
  if (!(c.normTau > 0)) throw ModelError("config.ini: norm_tau must be positive");
  // An explicit norm_alpha takes precedence over the derived one. Either way the value must lie
  // strictly between 0 and 1.
  c.normAlpha = ini.has("df", "norm_alpha") ? ini.real("df", "norm_alpha")
                                            : normAlphaFor(c.sampleRate, c.hopSize, c.normTau);
  if (!(c.normAlpha > 0 && c.normAlpha < 1)) throw ModelError("config.ini: unusable norm_alpha");
  if (c.fftSize != 2 * c.hopSize) throw ModelError("config.ini: the hop must be half the FFT size");
  if (c.nbErb % 4 || c.nbDf % 2 || c.nbDf > c.freqBins() || c.nbErb > c.freqBins() ||
      c.nbErb * c.minNbErbFreqs > c.freqBins()) {
    throw ModelError("config.ini: unusable nb_erb, nb_df or min_nb_erb_freqs");
  }
  // The look-ahead must be less than the filter order. For example, order 5 with look-ahead 2
  // passes.
  if (c.dfLookahead >= c.dfOrder || c.convLookahead != c.dfLookahead) {
    throw ModelError("config.ini: the deep filter's look-ahead must equal the convolutions'");
  }
  // The time size of 1 matches FrameConvTranspose, whose time kernel is 1. Odd frequency sizes let
  // padding of freq / 2 keep the width, as in Geometry::centred.
  if (c.convKernel.time != 1 || c.convTransposeKernel.time != 1 || c.convKernel.freq % 2 == 0 ||
      c.convKernelInput.freq % 2 == 0 || c.convTransposeKernel.freq % 2 == 0) {
    throw ModelError("config.ini: unsupported convolution kernels");
  }
  return c;
}

}  // namespace orvella::speech
