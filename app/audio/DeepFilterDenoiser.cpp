#include "app/audio/DeepFilterDenoiser.h"

#include <algorithm>

namespace orvella {

DeepFilterDenoiser::DeepFilterDenoiser(OvDfState* state, float strength)
    : state_(state),
      frameLength_(ov_df_frame_length(state)),
      inFrame_(frameLength_, 0.0f),
      outFrame_(frameLength_, 0.0f),
      appliedStrength_(strength) {
  inFIFO_.reserve(8 * frameLength_);
  outFIFO_.reserve(8 * frameLength_);
}

DeepFilterDenoiser::~DeepFilterDenoiser() { ov_df_free(state_); }

void DeepFilterDenoiser::process(float* samples, std::int64_t frames) {
  const std::size_t hop = frameLength_;
  if (frames <= 0 || hop == 0) return;
  if (!primed_) {
    outFIFO_.assign(hop, 0.0f);
    primed_ = true;
  }
  // A quantum is taken at most one hop at a time, which gives the same stream as taking it whole
  // and keeps each FIFO below two hops, so they never grow.
  for (std::size_t done = 0; done < std::size_t(frames);) {
    const std::size_t n = std::min(std::size_t(frames) - done, hop);
    inFIFO_.insert(inFIFO_.end(), samples + done, samples + done + n);
    while (inFIFO_.size() >= hop) {
      std::copy_n(inFIFO_.begin(), hop, inFrame_.begin());
      inFIFO_.erase(inFIFO_.begin(), inFIFO_.begin() + std::ptrdiff_t(hop));
      // On failure the bridge has copied the hop's input to outFrame_; the local SNR is not used.
      ov_df_process_frame(state_, inFrame_.data(), outFrame_.data());
      outFIFO_.insert(outFIFO_.end(), outFrame_.begin(), outFrame_.end());
    }
    std::copy_n(outFIFO_.begin(), n, samples + done);
    outFIFO_.erase(outFIFO_.begin(), outFIFO_.begin() + std::ptrdiff_t(n));
    done += n;
  }
}

void DeepFilterDenoiser::reset() {
  inFIFO_.clear();
  outFIFO_.clear();
  primed_ = false;
}

void DeepFilterDenoiser::setStrength(float strength) {
  if (strength == appliedStrength_) return;  // false for NaN on either side
  appliedStrength_ = strength;
  ov_df_set_atten_lim(state_, strength * 100.0f);
}

}  // namespace orvella
