/*
 * Loads an ONNX Conv node whose attributes must match a given geometry and runs it on one time
 * step of channel-major frames, reading kernelTime input frames through a pointer array. run()
 * picks the plain reference loops when plain_ is set, an Eigen per-channel path for depthwise
 * kernels with one time tap, and otherwise a per-group column matrix in columns_ followed by a
 * matrix multiply, skipping the column step for 1x1 kernels. validOutputs() gives, for each
 * frequency tap, the outputs that read inside the frame, so padding becomes zero-filling instead
 * of bounds checks in the inner loops. columns_ is per-instance scratch, so one layer runs on one
 * thread at a time.
 */
#include "platform/speech/FrameConv.h"

#include <Eigen/Core>
#include <algorithm>

#include "platform/speech/DenseKernels.h"
#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"

namespace orvella::speech {

namespace {

void expect(bool ok, std::string_view node, const char* what) {
  if (!ok) throw ModelError("node " + std::string(node) + ": unexpected " + what);
}
}  // namespace

FrameConv FrameConv::load(const OnnxGraph& graph, std::string_view nodeName, const Geometry& g) {
  const OnnxNode& node = graph.node(nodeName, "Conv");
  expect(graph.ints(node, "kernel_shape") == std::vector<std::int64_t>{g.kernelTime, g.kernelFreq},
         nodeName, "kernel");
  // Time has stride 1 and no padding; only frequency is strided. ONNX orders pads as time-begin,
  // frequency-begin, time-end, frequency-end, so frequency padding is symmetric.
  expect(graph.ints(node, "strides", {1, 1}) == std::vector<std::int64_t>{1, g.strideFreq}, nodeName,
         "strides");
  expect(graph.ints(node, "pads", {0, 0, 0, 0}) ==
             std::vector<std::int64_t>{0, g.padFreq, 0, g.padFreq},
         nodeName, "padding");
  expect(graph.ints(node, "dilations", {1, 1}) == std::vector<std::int64_t>{1, 1}, nodeName,
         "dilations");
  expect(graph.ints(node, "group", {1}) == std::vector<std::int64_t>{g.groups}, nodeName, "groups");
  // The ONNX Conv weight layout is (out, in / groups, kernelTime, kernelFreq); an empty third
  // input name means the node has no bias.
  const FloatTensor& w = graph.input(
      node, 1, {g.outChannels, g.inChannels / g.groups, g.kernelTime, g.kernelFreq});
  std::vector<float> bias;
  if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
    bias = graph.input(node, 2, {g.outChannels}).values;
  }
  return FrameConv(g, w.values, std::move(bias));
}

// depth_ is the column rows per output channel: a depthwise 1x3 kernel gives 1 * 1 * 3 = 3.
FrameConv::FrameConv(const Geometry& geometry, std::vector<float> weight, std::vector<float> bias)
    : geometry_(geometry),
      inPerGroup_(geometry.inChannels / geometry.groups),
      outPerGroup_(geometry.outChannels / geometry.groups),
      depth_(inPerGroup_ * geometry.kernelTime * geometry.kernelFreq),
      weight_(std::move(weight)),
      bias_(std::move(bias)) {
  const Geometry& g = geometry_;
  // kernelTime is capped because callers pass tap arrays of kMaxKernelTime entries.
  if (g.groups <= 0 || g.inChannels % g.groups || g.outChannels % g.groups || g.kernelTime <= 0 || g.kernelTime > kMaxKernelTime ||
      g.kernelFreq <= 0 || g.strideFreq <= 0 || g.padFreq < 0 || g.outWidth() <= 0 ||
      weight_.size() != std::size_t(g.outChannels) * std::size_t(depth_) ||
      (!bias_.empty() && bias_.size() != std::size_t(g.outChannels))) {
    throw ModelError("inconsistent convolution geometry");
  }
  columns_.assign(std::size_t(depth_) * std::size_t(g.outWidth()), 0.0f);
}

void FrameConv::run(const float* const* frames, float* out) {
  const Geometry& g = geometry_;
  const int outW = g.outWidth();
  if (plain_) {
    runReference(frames, out);
    return;
  }
  // Only one input frame is read, since the time kernel is 1.
  if (inPerGroup_ == 1 && outPerGroup_ == 1 && g.kernelTime == 1) {
    runDepthwise(frames[0], out);
    return;
  }
  // A 1x1 kernel with stride 1 and no padding needs no column matrix: the input rows serve
  // directly.
  const bool pointwise = g.kernelTime == 1 && g.kernelFreq == 1 && g.strideFreq == 1 && g.padFreq == 0;
  for (int grp = 0; grp < g.groups; ++grp) {
    // Weights are grouped by output channel, so group grp's block starts at grp * outPerGroup_ *
    // depth_.
    const float* w = weight_.data() + std::size_t(grp) * outPerGroup_ * depth_;
    const float* bias = bias_.empty() ? nullptr : bias_.data() + std::size_t(grp) * outPerGroup_;
    float* o = out + std::size_t(grp) * outPerGroup_ * outW;
    if (pointwise) {
      // The group's input channels already form the depth x width matrix.
      matrixMultiplyRowMajor(w, outPerGroup_, depth_, frames[0] + std::size_t(grp) * inPerGroup_ * g.inWidth,
                             g.inWidth, bias, o);
    } else {
      for (int ci = 0; ci < inPerGroup_; ++ci) {
        for (int it = 0; it < g.kernelTime; ++it) {
          const float* src = frames[it] + std::size_t(grp * inPerGroup_ + ci) * g.inWidth;
          for (int ik = 0; ik < g.kernelFreq; ++ik) {
            // Row (ci * kernelTime + it) * kernelFreq + ik matches the order of one output
            // channel's weights, so the multiply sums all taps.
            float* row = columns_.data() +
                         std::size_t((ci * g.kernelTime + it) * g.kernelFreq + ik) * outW;
            // Outputs [first, last) read inside the frame; the rest read the zero padding.
            const auto [first, last] = validOutputs(ik);
            std::fill(row, row + first, 0.0f);
            std::fill(row + last, row + outW, 0.0f);
            // Input index fo * stride + ik - pad for the first valid output.
            const float* from = src + (first * g.strideFreq + ik - g.padFreq);
            if (g.strideFreq == 1) {
              std::copy(from, from + (last - first), row + first);
            } else {
              for (int fo = first; fo < last; ++fo, from += g.strideFreq) row[fo] = *from;
            }
          }
        }
      }
      matrixMultiplyRowMajor(w, outPerGroup_, depth_, columns_.data(), outW, bias, o);
    }
  }
}

// With inWidth 8, kernel 3, pad 1, stride 2 and outWidth 4: tap 0 has offset -1, first (1 + 1) / 2
// = 1, last min(4, 8 / 2 + 1) = 4; tap 2 gives [0, 4), reading input 7 at most.
std::pair<int, int> FrameConv::validOutputs(int ik) const {
  const Geometry& g = geometry_;
  // fo * stride + ik - pad must lie in [0, inWidth).
  const int offset = ik - g.padFreq;
  const int first = offset >= 0 ? 0 : (-offset + g.strideFreq - 1) / g.strideFreq;
  const int last = std::min(g.outWidth(), (g.inWidth - 1 - offset) / g.strideFreq + 1);
  // Clamping first to last gives an empty range when a tap never lands in the frame, so the fills
  // and copies do nothing.
  return {std::min(first, last), last};
}

void FrameConv::runDepthwise(const float* in, float* out) const {
  const Geometry& g = geometry_;
  const int outW = g.outWidth();
  using Strided = Eigen::Map<const Eigen::ArrayXf, 0, Eigen::InnerStride<>>;
  for (int c = 0; c < g.channels(); ++c) {
    const float* x = in + std::size_t(c) * g.inWidth;
    const float* w = weight_.data() + std::size_t(c) * g.kernelFreq;
    Eigen::Map<Eigen::ArrayXf> o(out + std::size_t(c) * outW, outW);
    // Starts each channel at its bias, then adds each tap's weighted input over its valid range.
    o.setConstant(bias_.empty() ? 0.0f : bias_[std::size_t(c)]);
    for (int ik = 0; ik < g.kernelFreq; ++ik) {
      const auto [first, last] = validOutputs(ik);
      if (last <= first) continue;
      const float* from = x + (first * g.strideFreq + ik - g.padFreq);
      if (g.strideFreq == 1) {
        o.segment(first, last - first) += w[ik] * Eigen::Map<const Eigen::ArrayXf>(from, last - first);
      } else {
        // The strided map reads every strideFreq-th input.
        o.segment(first, last - first) += w[ik] * Strided(from, last - first, Eigen::InnerStride<>(g.strideFreq));
      }
    }
  }
}

void FrameConv::runReference(const float* const* frames, float* out) const {
  const Geometry& g = geometry_;
  const int outW = g.outWidth();
  // Direct sums that check every input index, without columns_ or Eigen.
  for (int co = 0; co < g.outChannels; ++co) {
    const int grp = co / outPerGroup_;
    for (int fo = 0; fo < outW; ++fo) {
      float acc = 0.0f;
      for (int ci = 0; ci < inPerGroup_; ++ci) {
        for (int it = 0; it < g.kernelTime; ++it) {
          for (int ik = 0; ik < g.kernelFreq; ++ik) {
            const int fi = fo * g.strideFreq + ik - g.padFreq;
            if (fi < 0 || fi >= g.inWidth) continue;
            acc += weight_[std::size_t(((co * inPerGroup_ + ci) * g.kernelTime + it) * g.kernelFreq + ik)] *
                   frames[it][std::size_t(grp * inPerGroup_ + ci) * g.inWidth + fi];
          }
        }
      }
      out[std::size_t(co) * outW + fo] = acc + (bias_.empty() ? 0.0f : bias_[std::size_t(co)]);
    }
  }
}

}  // namespace orvella::speech
