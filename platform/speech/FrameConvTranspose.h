#pragma once
// A depthwise transposed convolution along frequency (time kernel 1), run on one frame: the
// ERB decoder's upsampling layers. Frames are channel-major, value (c, f) at c * width + f.
//
// Threads: any, one call at a time per object; run() allocates nothing.
#include <string_view>
#include <vector>

namespace orvella::speech {

class OnnxGraph;

class FrameConvTranspose {
 public:
  struct Geometry {
    int channels = 1;
    int kernelFreq = 1;
    int strideFreq = 1;
    int padFreq = 0;
    int outputPadding = 0;
    int inWidth = 1;
    int outWidth() const {
      return (inWidth - 1) * strideFreq - 2 * padFreq + kernelFreq + outputPadding;
    }
  };

  // The ConvTranspose node `nodeName`, whose attributes and weights must match `geometry`.
  static FrameConvTranspose load(const OnnxGraph& graph, std::string_view nodeName,
                                 const Geometry& geometry);
  // Weights [channels, kernelFreq]; bias empty or [channels].
  FrameConvTranspose(const Geometry& geometry, std::vector<float> weight, std::vector<float> bias);

  const Geometry& geometry() const { return geometry_; }
  // in: channels x inWidth; out: channels x outWidth.
  void run(const float* in, float* out) const;

 private:
  Geometry geometry_;
  std::vector<float> weight_;
  std::vector<float> bias_;
};

}  // namespace orvella::speech
