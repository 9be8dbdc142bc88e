#pragma once
// The past input frames a causal temporal convolution reads: the last `depth` frames of
// `frameSize` values, zero before the first push, as the exported graphs pad time with zeros.
//
// Threads: one thread at a time; taps() and push() allocate nothing.
#include <vector>

namespace orvella::speech {

class FrameHistory {
 public:
  FrameHistory(int depth, int frameSize);

  int depth() const { return depth_; }
  // Fills taps[0..depth] with the past frames, oldest first, and `current` last.
  void taps(const float* current, const float** taps) const;
  // Appends `frame` as the newest past frame, dropping the oldest.
  void push(const float* frame);
  // Back to all zero frames.
  void clear();

 private:
  int depth_;
  int frameSize_;
  int oldest_ = 0;
  std::vector<float> frames_;
};

}  // namespace orvella::speech
