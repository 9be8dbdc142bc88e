/*
 * Keeps the last depth frames in a ring of zeroed slots; oldest_ is both the slot push()
 * overwrites next and where taps() starts reading.
 */
#include "platform/speech/FrameHistory.h"

#include <algorithm>

namespace orvella::speech {

FrameHistory::FrameHistory(int depth, int frameSize)
    : depth_(depth), frameSize_(frameSize), frames_(std::size_t(depth) * std::size_t(frameSize), 0.0f) {}

void FrameHistory::taps(const float* current, const float** taps) const {
  for (int i = 0; i < depth_; ++i) {
    // Reads slot (oldest_ + i) mod depth. With depth 3 and oldest_ 1 the order is slots 1, 2, 0.
    // `taps` must hold depth + 1 pointers.
    taps[i] = frames_.data() + std::size_t((oldest_ + i) % depth_) * std::size_t(frameSize_);
  }
  taps[depth_] = current;
}

void FrameHistory::push(const float* frame) {
  // A depth of 0 has no slots, and the modulo below would divide by zero.
  if (depth_ == 0) return;
  std::copy_n(frame, frameSize_, frames_.begin() + std::ptrdiff_t(oldest_) * frameSize_);
  oldest_ = (oldest_ + 1) % depth_;
}

void FrameHistory::clear() {
  std::fill(frames_.begin(), frames_.end(), 0.0f);
  oldest_ = 0;
}

}  // namespace orvella::speech
