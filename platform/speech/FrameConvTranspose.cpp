/*
 * Loads and runs a per-channel transposed convolution along frequency for one frame. load() checks
 * the ConvTranspose node's attributes against the caller's Geometry and hands the node's weights
 * to the constructor. The constructor rejects any weight or bias count that disagrees with that
 * geometry. run() then scatters each input value into the output through its channel's kernel and
 * clips whatever lands outside the output width.
 */
#include "platform/speech/FrameConvTranspose.h"

#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"

namespace orvella::speech {

FrameConvTranspose FrameConvTranspose::load(const OnnxGraph& graph, std::string_view nodeName,
                                            const Geometry& g) {
  const OnnxNode& node = graph.node(nodeName, "ConvTranspose");
  const auto expect = [&](bool ok, const char* what) {
    if (!ok) throw ModelError("node " + std::string(nodeName) + ": unexpected " + what);
  };
  using Ints = std::vector<std::int64_t>;
  // Each attribute list is [time, freq], and pads is [time begin, freq begin, time end, freq end].
  // The time entries must stay 1 (0 for pads) because run() sees a single frame.
  expect(graph.ints(node, "kernel_shape") == Ints{1, g.kernelFreq}, "kernel");
  expect(graph.ints(node, "strides", {1, 1}) == Ints{1, g.strideFreq}, "strides");
  expect(graph.ints(node, "pads", {0, 0, 0, 0}) == Ints{0, g.padFreq, 0, g.padFreq}, "padding");
  expect(graph.ints(node, "output_padding", {0, 0}) == Ints{0, g.outputPadding}, "output padding");
  expect(graph.ints(node, "dilations", {1, 1}) == Ints{1, 1}, "dilations");
  // A group count equal to the channel count makes the layer depthwise, which is why the weight
  // below is [channels, 1, 1, kernelFreq].
  expect(graph.ints(node, "group", {1}) == Ints{g.channels}, "groups");
  // An explicit output_shape could override the width outWidth() computes, so it is refused.
  expect(graph.ints(node, "output_shape").empty(), "output shape");
  const FloatTensor& w = graph.input(node, 1, {g.channels, 1, 1, g.kernelFreq});
  std::vector<float> bias;
  // An empty input name means the optional bias is left out.
  if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
    bias = graph.input(node, 2, {g.channels}).values;
  }
  return FrameConvTranspose(g, w.values, std::move(bias));
}

FrameConvTranspose::FrameConvTranspose(const Geometry& geometry, std::vector<float> weight,
                                       std::vector<float> bias)
    : geometry_(geometry), weight_(std::move(weight)), bias_(std::move(bias)) {
  const Geometry& g = geometry_;
  // Example width: inWidth 16, stride 2, pad 1, kernel 3 and output padding 1 give 15 * 2 - 2 + 3
  // + 1 = 32.
  if (g.channels <= 0 || g.kernelFreq <= 0 || g.strideFreq <= 0 || g.padFreq < 0 ||
      g.outputPadding < 0 || g.outWidth() <= 0 ||
      weight_.size() != std::size_t(g.channels) * std::size_t(g.kernelFreq) ||
      (!bias_.empty() && bias_.size() != std::size_t(g.channels))) {
    throw ModelError("inconsistent transposed convolution geometry");
  }
}

void FrameConvTranspose::run(const float* in, float* out) const {
  const Geometry& g = geometry_;
  const int outW = g.outWidth();
  for (int c = 0; c < g.channels; ++c) {
    float* o = out + std::size_t(c) * outW;
    const float b = bias_.empty() ? 0.0f : bias_[std::size_t(c)];
    // The output starts at the bias because the scatter below only ever adds to it.
    for (int f = 0; f < outW; ++f) o[f] = b;
    const float* x = in + std::size_t(c) * g.inWidth;
    const float* w = weight_.data() + std::size_t(c) * g.kernelFreq;
    for (int i = 0; i < g.inWidth; ++i) {
      for (int k = 0; k < g.kernelFreq; ++k) {
        // Input i, tap k lands at i * stride - pad + k. With stride 2 and pad 1, input 0 sends tap
        // 0 to -1, which is dropped, and tap 1 to 0.
        const int f = i * g.strideFreq - g.padFreq + k;
        if (f >= 0 && f < outW) o[f] += x[i] * w[k];
      }
    }
  }
}

}  // namespace orvella::speech
