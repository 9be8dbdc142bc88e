/*
 * Wraps speexdsp's preprocessor as an in-place float denoiser. It keeps one state per channel,
 * each set to denoise with AGC and dereverb off. processFrame turns every channel's 10 ms frame
 * into 16-bit samples, runs that channel's state, and writes the result back. One scratch buffer
 * serves each channel in turn.
 */
#include "bench/noise/SpeexDenoiserPeer.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvella::bench {

SpeexDenoiserPeer::SpeexDenoiserPeer(std::size_t channels, int sampleRate)
    : frameSize_(static_cast<std::size_t>(sampleRate / 100)), scratch_(frameSize_) {
  for (std::size_t c = 0; c < channels; ++c) {
    SpeexPreprocessState* st = speex_preprocess_state_init(static_cast<int>(frameSize_), sampleRate);
    if (st == nullptr) throw std::runtime_error("speex_preprocess_state_init failed");
    int on = 1, off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    states_.push_back(st);
  }
}

SpeexDenoiserPeer::~SpeexDenoiserPeer() {
  for (auto* st : states_) speex_preprocess_state_destroy(st);
}

void SpeexDenoiserPeer::processFrame(float* const* channels) {
  for (std::size_t c = 0; c < states_.size(); ++c) {
    float* x = channels[c];
    for (std::size_t i = 0; i < frameSize_; ++i) {
      // Clamping keeps the product within int16. For example, 0.5 × 32767 = 16383.5, which lrint
      // rounds to 16384.
      scratch_[i] = static_cast<std::int16_t>(std::lrint(std::clamp(x[i], -1.0f, 1.0f) * 32767.0f));
    }
    speex_preprocess_run(states_[c], scratch_.data());
    // Dividing by the same 32767 undoes the scaling.
    for (std::size_t i = 0; i < frameSize_; ++i) x[i] = static_cast<float>(scratch_[i]) / 32767.0f;
  }
}

}  // namespace orvella::bench
