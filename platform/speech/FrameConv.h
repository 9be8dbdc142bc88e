#pragma once
// A 2-D convolution over (time, frequency) run for one new frame at a time. The kernel's
// `kernelTime` taps read the kernelTime-1 previous input frames, which the caller keeps: the
// exported graphs pad time only with past zero frames, so this equals the whole-sequence run.
// Frequency is zero-padded on both sides and may be strided. Frames are channel-major: value
// (c, f) sits at c * width + f.
//
// Threads: one thread at a time; run() uses the layer's own scratch and allocates nothing.
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::speech {

class OnnxGraph;

class FrameConv {
 public:
  static constexpr int kMaxKernelTime = 16;

  struct Geometry {
    int inChannels = 1;
    int outChannels = 1;
    int groups = 1;
    int kernelTime = 1;
    int kernelFreq = 1;
    int strideFreq = 1;
    int padFreq = 0;
    int inWidth = 1;
    int outWidth() const { return (inWidth + 2 * padFreq - kernelFreq) / strideFreq + 1; }
    int channels() const { return inChannels; }

    // A layer over whole frames whose odd frequency kernel is padded to keep the width at
    // stride 1 (and halve it at stride 2).
    static Geometry centred(int in, int out, int groups, int kernelTime, int kernelFreq, int strideFreq,
                            int inWidth) {
      return {in, out, groups, kernelTime, kernelFreq, strideFreq, kernelFreq / 2, inWidth};
    }
  };

  // The Conv node `nodeName`, whose attributes and weights must match `geometry`; its bias
  // input is optional.
  static FrameConv load(const OnnxGraph& graph, std::string_view nodeName, const Geometry& geometry);
  // Weights [outChannels, inChannels/groups, kernelTime, kernelFreq]; bias empty or [outChannels].
  FrameConv(const Geometry& geometry, std::vector<float> weight, std::vector<float> bias);

  const Geometry& geometry() const { return geometry_; }
  int outSize() const { return geometry_.outChannels * geometry_.outWidth(); }

  // frames: kernelTime pointers, oldest first, each inChannels x inWidth values.
  // out: outChannels x outWidth values.
  void run(const float* const* frames, float* out);
  // The same convolution as plain loops: the reference for run() in tests and benchmarks.
  void runReference(const float* const* frames, float* out) const;
  // Makes run() use the plain loops.
  void setPlainLoops(bool on) { plain_ = on; }

 private:
  // The outputs whose tap `ik` reads inside the frame rather than the zero padding.
  std::pair<int, int> validOutputs(int ik) const;
  void runDepthwise(const float* in, float* out) const;

  Geometry geometry_;
  int inPerGroup_;
  int outPerGroup_;
  int depth_;  // inPerGroup * kernelTime * kernelFreq: one output's products
  std::vector<float> weight_;
  std::vector<float> bias_;
  std::vector<float> columns_;  // depth x outWidth, one group's unrolled input
  bool plain_ = false;
};

}  // namespace orvella::speech
