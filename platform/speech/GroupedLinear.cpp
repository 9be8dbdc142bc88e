/*
 * Loads and runs a grouped linear layer. load() accepts only the Einsum "btgi,gih->btgh" and takes
 * the group count from the weight's first dimension. The constructor then checks the weight count
 * against groups x inPerGroup x outPerGroup. run() multiplies each group's input slice by that
 * group's row-major matrix through Eigen. When plain loops are switched on, run() defers to
 * runReference().
 */
#include "platform/speech/GroupedLinear.h"

#include <Eigen/Core>

#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"

namespace orvella::speech {

GroupedLinear GroupedLinear::load(const OnnxGraph& graph, std::string_view einsumNode, int inSize,
                                  int outSize) {
  const OnnxNode& node = graph.node(einsumNode, "Einsum");
  if (graph.string(node, "equation") != "btgi,gih->btgh") {
    throw ModelError("node " + std::string(einsumNode) + ": unexpected equation");
  }
  const std::vector<std::int64_t> shape = graph.shapeOfInput(node, 1);
  // A weight that is not rank 3 yields 0 groups and is rejected below. So is an inSize or outSize
  // that the group count does not divide. For example, 256 in, 512 out and 8 groups give 32 x 64
  // matrices.
  const std::int64_t groups = shape.size() == 3 ? shape[0] : 0;
  if (groups <= 0 || inSize % groups || outSize % groups) {
    throw ModelError("node " + std::string(einsumNode) + ": unexpected weight groups");
  }
  const FloatTensor& w = graph.input(node, 1, {groups, inSize / groups, outSize / groups});
  return GroupedLinear(int(groups), int(inSize / groups), int(outSize / groups), w.values);
}

GroupedLinear::GroupedLinear(int groups, int inPerGroup, int outPerGroup, std::vector<float> weight)
    : groups_(groups), inPerGroup_(inPerGroup), outPerGroup_(outPerGroup), weight_(std::move(weight)) {
  if (groups <= 0 || inPerGroup <= 0 || outPerGroup <= 0 ||
      weight_.size() != std::size_t(groups) * std::size_t(inPerGroup) * std::size_t(outPerGroup)) {
    throw ModelError("inconsistent grouped linear layer");
  }
}

void GroupedLinear::run(const float* in, float* out) const {
  if (plain_) {
    runReference(in, out);
    return;
  }
  using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // The maps wrap the layer's and the caller's buffers in place, so a call allocates nothing.
  for (int g = 0; g < groups_; ++g) {
    Eigen::Map<const RowMatrix> w(weight_.data() + std::size_t(g) * inPerGroup_ * outPerGroup_,
                                  inPerGroup_, outPerGroup_);
    Eigen::Map<const Eigen::RowVectorXf> x(in + std::size_t(g) * inPerGroup_, inPerGroup_);
    Eigen::Map<Eigen::RowVectorXf> y(out + std::size_t(g) * outPerGroup_, outPerGroup_);
    // noalias writes y directly without a temporary, so `in` and `out` must not overlap.
    y.noalias() = x * w;
  }
}

void GroupedLinear::runReference(const float* in, float* out) const {
  for (int g = 0; g < groups_; ++g) {
    const float* w = weight_.data() + std::size_t(g) * inPerGroup_ * outPerGroup_;
    for (int h = 0; h < outPerGroup_; ++h) {
      float acc = 0.0f;
      // The weight is row-major [inPerGroup, outPerGroup], so entry (i, h) sits at i * outPerGroup
      // + h.
      for (int i = 0; i < inPerGroup_; ++i) acc += in[g * inPerGroup_ + i] * w[i * outPerGroup_ + h];
      out[g * outPerGroup_ + h] = acc;
    }
  }
}

}  // namespace orvella::speech
