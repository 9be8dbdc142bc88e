/*
 * Loads and steps a single-direction GRU cell. load() accepts only the form that step() computes:
 * forward, default activations, layout 0, linear_before_reset 1 and no sequence lengths. It then
 * passes W, R and the bias to the constructor, which copies them into the cell's own Eigen
 * storage. step() writes the input and recurrent pre-activations into gx_ and gh_ with the shared
 * matrix-vector kernel, then overwrites h in place. stepReference() gets the same result with
 * plain loops.
 */
#include "platform/speech/GruCell.h"

#include <cmath>
#include <vector>

#include "platform/speech/DenseKernels.h"
#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"

namespace orvella::speech {

namespace {
using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
}

GruCell GruCell::load(const OnnxGraph& graph, std::string_view gruNode, int inputSize, int hiddenSize) {
  const OnnxNode& node = graph.node(gruNode, "GRU");
  const auto expect = [&](bool ok, const char* what) {
    if (!ok) throw ModelError("node " + std::string(gruNode) + ": unexpected " + what);
  };
  using Ints = std::vector<std::int64_t>;
  expect(graph.ints(node, "hidden_size") == Ints{hiddenSize}, "hidden size");
  // The default is 0, so a node without the attribute is refused. The candidate below multiplies r
  // by the recurrent product after its bias is added, which is the linear_before_reset=1 form.
  expect(graph.ints(node, "linear_before_reset", {0}) == Ints{1}, "reset gate placement");
  const std::string direction = graph.string(node, "direction");
  expect(direction.empty() || direction == "forward", "direction");
  // Any explicit activation list is refused, even one naming the defaults, because step() fixes
  // the logistic and tanh functions.
  for (const char* a : {"activations", "activation_alpha", "activation_beta", "clip"}) {
    expect(!node.has(a), "activation settings");
  }
  expect(graph.ints(node, "layout", {0}) == Ints{0}, "layout");
  expect(node.inputs.size() < 5 || node.inputs[4].empty(), "sequence lengths");
  const FloatTensor& w = graph.input(node, 1, {1, 3 * hiddenSize, inputSize});
  const FloatTensor& r = graph.input(node, 2, {1, 3 * hiddenSize, hiddenSize});
  // The bias is laid out as input z, r, h, then recurrent z, r, h. When the input is absent, zeros
  // are used.
  std::vector<float> bias(std::size_t(6 * hiddenSize), 0.0f);
  if (node.inputs.size() > 3 && !node.inputs[3].empty()) {
    bias = graph.input(node, 3, {1, 6 * hiddenSize}).values;
  }
  // The pointers only need to live through the constructor, which copies them into its own
  // matrices.
  return GruCell(inputSize, hiddenSize, w.values.data(), r.values.data(), bias.data());
}

GruCell::GruCell(int inputSize, int hiddenSize, const float* w, const float* r, const float* bias)
    : w_(Eigen::Map<const RowMatrix>(w, 3 * hiddenSize, inputSize)),
      r_(Eigen::Map<const RowMatrix>(r, 3 * hiddenSize, hiddenSize)),
      inputBias_(Eigen::Map<const Eigen::VectorXf>(bias, 3 * hiddenSize)),
      recurrentBias_(Eigen::Map<const Eigen::VectorXf>(bias + 3 * hiddenSize, 3 * hiddenSize)),
      gx_(3 * hiddenSize),
      gh_(3 * hiddenSize) {}

void GruCell::step(const float* x, float* h) {
  if (plain_) {
    stepReference(x, h);
    return;
  }
  const Eigen::Index n = r_.cols();
  Eigen::Map<Eigen::VectorXf> hv(h, n);
  // gx_ = W x + input bias and gh_ = R h + recurrent bias, each 3H long in z, r, h order. h is
  // only read here and overwritten at the end.
  matrixVectorColumnMajor(w_.data(), int(w_.rows()), int(w_.cols()), x, inputBias_.data(), gx_.data());
  matrixVectorColumnMajor(r_.data(), int(r_.rows()), int(r_.cols()), h, recurrentBias_.data(), gh_.data());
  // z in gx_[0, n), r in gx_[n, 2n); the candidate reuses gh_[2n, 3n).
  gx_.head(2 * n) = (gx_.head(2 * n) + gh_.head(2 * n)).array().logistic();
  // The candidate is tanh(Wx_h + r * (Rh_h + bias)). It is stored over gh_'s last third, which
  // nothing reads afterwards.
  gh_.tail(n) = (gx_.tail(n).array() + gx_.segment(n, n).array() * gh_.tail(n).array()).tanh();
  // h becomes (1 - z) * candidate + z * h, so z = 1 keeps h unchanged.
  hv = (1.0f - gx_.head(n).array()) * gh_.tail(n).array() + gx_.head(n).array() * hv.array();
}

void GruCell::stepReference(const float* x, float* h) {
  const Eigen::Index n = r_.cols();
  const Eigen::Index in = w_.cols();
  // Row j of W and of R is dotted with x and h. w_(j, i) indexes the column-major copy, so the
  // sums match step()'s products.
  for (Eigen::Index j = 0; j < 3 * n; ++j) {
    float a = inputBias_[j], b = recurrentBias_[j];
    for (Eigen::Index i = 0; i < in; ++i) a += w_(j, i) * x[i];
    for (Eigen::Index i = 0; i < n; ++i) b += r_(j, i) * h[i];
    gx_[j] = a;
    gh_[j] = b;
  }
  const auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
  // The same gate arithmetic as step(), one unit at a time, with std::exp and std::tanh.
  for (Eigen::Index i = 0; i < n; ++i) {
    const float z = sigmoid(gx_[i] + gh_[i]);
    const float r = sigmoid(gx_[i + n] + gh_[i + n]);
    const float c = std::tanh(gx_[i + 2 * n] + r * gh_[i + 2 * n]);
    h[i] = (1.0f - z) * c + z * h[i];
  }
}

}  // namespace orvella::speech
