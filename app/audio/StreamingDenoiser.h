#pragma once
// A mono, streaming, in-place denoiser that the noise chain can run instead of its spectral
// suppressors (voice isolation).
//
// Lifecycle: prepare() before the first process() (it may allocate), reset() drops the stream's
// state, process() works in place.
//
// Threads: prepare() runs off the render thread, before the noise chain hands the denoiser to it.
// The noise chain calls process(), reset() and setStrength() on the audio render thread only, one
// call at a time; a conformer must not allocate, lock or log in them. It may be created on any
// thread and is destroyed off the render thread.
#include <cstdint>

namespace orvella {

class StreamingDenoiser {
 public:
  virtual ~StreamingDenoiser() = default;

  // Readies it for quanta of up to `maximumFrames` at `sampleRate`; a conformer with nothing to
  // size does nothing (the noise chain resets it before the first quantum it gets).
  virtual void prepare(double /*sampleRate*/, std::int64_t /*maximumFrames*/) {}

  // Replaces `frames` samples in place with the denoised signal (any fixed latency is the
  // conformer's own).
  virtual void process(float* samples, std::int64_t frames) = 0;
  // Drops all buffered audio and internal state; the next process() starts afresh.
  virtual void reset() = 0;
  // Reduction strength 0...1; applied only when it differs from the value last applied.
  virtual void setStrength(float strength) = 0;
};

}  // namespace orvella
