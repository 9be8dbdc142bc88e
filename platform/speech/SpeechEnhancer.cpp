/*
 * Implements SpeechEnhancer over Impl, which owns the whole streaming pipeline. create() parses
 * the config; Impl then parses the three networks and sizes every state and scratch buffer once.
 * processHop() drives one hop through the STFT, the features, the deep filter history, the encoder
 * and, by local SNR, the decoders. It then mixes in the attenuation limit and synthesises; a
 * non-finite result resets all carried state.
 */
#include "platform/speech/SpeechEnhancer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <vector>

#include "platform/speech/DeepFilter.h"
#include "platform/speech/DfDecoderNetwork.h"
#include "platform/speech/EncoderNetwork.h"
#include "platform/speech/ErbDecoderNetwork.h"
#include "platform/speech/FeatureExtractor.h"
#include "platform/speech/ModelConfig.h"
#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"
#include "platform/speech/OverlapAddStft.h"

namespace orvella::speech {

struct SpeechEnhancer::Impl {
  // Members are initialised in declaration order, and this list depends on it. The network states
  // and output come from networks built above them, deepFilter uses the feature extractor's band
  // widths, and coefs is sized by the DF decoder.
  Impl(const ModelConfig& c, const Files& files, const Settings& s)
      : config(c),
        settings(s),
        stft(c.fftSize, c.hopSize),
        features(c),
        encoder(OnnxGraph::parse(files.encoder), c),
        erbDecoder(OnnxGraph::parse(files.erbDecoder), c),
        dfDecoder(OnnxGraph::parse(files.dfDecoder), c),
        encoderState(encoder.makeState()),
        encoderOut(encoder.makeOutput()),
        erbState(erbDecoder.makeState()),
        dfState(dfDecoder.makeState()),
        deepFilter(c.freqBins(), features.bandWidths(), c.nbDf, c.dfOrder, c.dfLookahead),
        spectrum(std::size_t(c.freqBins())),
        enhanced(std::size_t(c.freqBins())),
        featErb(std::size_t(c.nbErb)),
        featSpec(std::size_t(2 * c.nbDf)),
        gains(std::size_t(c.nbErb)),
        coefs(std::size_t(dfDecoder.coefficientCount())) {
    encoder.setPlainLoops(s.plainLoops);
    erbDecoder.setPlainLoops(s.plainLoops);
    dfDecoder.setPlainLoops(s.plainLoops);
  }

  // Clears every piece of carried state, so the next hop starts as on a new stream; the loaded
  // networks are left as they are.
  void reset() {
    stft.reset();
    features.reset();
    encoderState.reset();
    erbState.reset();
    dfState.reset();
    deepFilter.reset();
  }

  ModelConfig config;
  Settings settings;
  OverlapAddStft stft;
  FeatureExtractor features;
  EncoderNetwork encoder;
  ErbDecoderNetwork erbDecoder;
  DfDecoderNetwork dfDecoder;
  EncoderNetwork::State encoderState;
  EncoderNetwork::Output encoderOut;
  ErbDecoderNetwork::State erbState;
  DfDecoderNetwork::State dfState;
  DeepFilter deepFilter;
  std::vector<std::complex<float>> spectrum;
  std::vector<std::complex<float>> enhanced;
  std::vector<float> featErb;
  std::vector<float> featSpec;
  std::vector<float> gains;
  std::vector<float> coefs;
};

std::unique_ptr<SpeechEnhancer> SpeechEnhancer::create(const Files& files, const Settings& settings,
                                                       std::string* error) {
  try {
    // The config is parsed and checked before any network, so a bad config.ini fails without the
    // slow weight loading.
    const ModelConfig config = ModelConfig::parse(files.config);
    // Impl's constructor can throw ModelError, bad_alloc, or invalid_argument from the STFT; each
    // one becomes a null result with its text.
    return std::unique_ptr<SpeechEnhancer>(new SpeechEnhancer(std::make_unique<Impl>(config, files, settings)));
  } catch (const ModelError& e) {
    if (error) *error = e.what();
  } catch (const std::bad_alloc&) {
    if (error) *error = "out of memory";
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return nullptr;
}

SpeechEnhancer::SpeechEnhancer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SpeechEnhancer::~SpeechEnhancer() = default;

int SpeechEnhancer::sampleRate() const { return impl_->config.sampleRate; }
int SpeechEnhancer::hopSize() const { return impl_->config.hopSize; }
int SpeechEnhancer::latencySamples() const {
  const ModelConfig& c = impl_->config;
  return c.fftSize - c.hopSize + c.convLookahead * c.hopSize;
}

void SpeechEnhancer::setAttenuationFactor(std::optional<float> factor) noexcept {
  impl_->settings.attenuationFactor = factor;
}

std::optional<float> SpeechEnhancer::processHop(const float* in, float* out) noexcept {
  Impl& m = *impl_;
  const Settings& s = m.settings;
  const std::size_t hop = std::size_t(m.config.hopSize);
  // A factor of exactly 1 would mix the model's output out entirely, so the hop is copied and
  // nothing runs; no streaming state advances on such hops.
  if (s.attenuationFactor && *s.attenuationFactor == 1.0f) {
    std::copy_n(in, hop, out);
    return std::max(s.maxDbErbThreshold, s.maxDbDfThreshold);
  }

  m.stft.analyze(in, m.spectrum.data());
  m.features.extract(m.spectrum.data(), m.featErb.data(), m.featSpec.data());
  // The spectrum enters the deep filter's history before the stage is chosen, so the history
  // advances on every processed hop, whichever branch runs.
  m.deepFilter.push(m.spectrum.data());
  m.encoder.step(m.featErb.data(), m.featSpec.data(), m.encoderState, m.encoderOut);
  const float lsnr = m.encoderOut.lsnr;

  // The decoders run, and so advance their state, only on hops whose stage needs them.
  if (lsnr < s.minDbThreshold) {
    std::fill(m.enhanced.begin(), m.enhanced.end(), std::complex<float>());
  } else if (lsnr > s.maxDbErbThreshold) {
    m.deepFilter.apply(nullptr, nullptr, m.enhanced.data());
  } else {
    const EncoderNetwork::Output& e = m.encoderOut;
    m.erbDecoder.step(e.emb.data(), e.e3.data(), e.e2.data(), e.e1.data(), e.e0.data(), m.erbState,
                      m.gains.data());
    // Written negated so that a NaN local SNR, which fails both comparisons above, still takes the
    // full path; the finite check below then resets the stream.
    const bool deepFilter = !(lsnr > s.maxDbDfThreshold);
    if (deepFilter) m.dfDecoder.step(e.emb.data(), e.c0.data(), m.dfState, m.coefs.data(), nullptr);
    m.deepFilter.apply(m.gains.data(), deepFilter ? m.coefs.data() : nullptr, m.enhanced.data());
  }

  if (s.attenuationFactor) {
    // Mixing with the noisy frame the output belongs to keeps at most the limit removed.
    const float f = *s.attenuationFactor;
    const std::complex<float>* x = m.deepFilter.delayedFrame();
    // E.g. f = 0.1 keeps 10% of the noisy spectrum, so at most 90% of it is removed.
    for (std::size_t k = 0; k < m.enhanced.size(); ++k) m.enhanced[k] = m.enhanced[k] * (1.0f - f) + x[k] * f;
  }
  m.stft.synthesize(m.enhanced.data(), out);

  // The SNR is checked too, so a broken state is caught even when the synthesised samples happen
  // to be finite.
  bool finite = std::isfinite(lsnr);
  for (std::size_t i = 0; i < hop; ++i) finite = finite && std::isfinite(out[i]);
  if (!finite) {
    m.reset();
    return std::nullopt;
  }
  return lsnr;
}

}  // namespace orvella::speech
