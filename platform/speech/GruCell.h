#pragma once
// One step of an ONNX GRU layer (one direction, gate order z, r, h, reset gate applied after the
// recurrent product as with linear_before_reset=1). The hidden state is the caller's: the
// networks keep it between hops, which is what makes them streaming.
//
// Threads: one thread at a time; step() uses the cell's own scratch and allocates nothing.
#include <Eigen/Core>
#include <string_view>

namespace orvella::speech {

class OnnxGraph;

class GruCell {
 public:
  static GruCell load(const OnnxGraph& graph, std::string_view gruNode, int inputSize, int hiddenSize);
  // w [3H x I], r [3H x H], both row-major as ONNX stores them; bias [6H] (input, then recurrent).
  GruCell(int inputSize, int hiddenSize, const float* w, const float* r, const float* bias);

  int inputSize() const { return int(w_.cols()); }
  int hiddenSize() const { return int(r_.cols()); }
  // h <- GRU(x, h). x and h must not overlap.
  void step(const float* x, float* h);
  // The same step as plain loops with std::exp and std::tanh: the reference for step() in tests
  // and benchmarks.
  void stepReference(const float* x, float* h);
  // Makes step() use the plain loops.
  void setPlainLoops(bool on) { plain_ = on; }

 private:
  Eigen::MatrixXf w_;  // column-major: one matrix-vector product streams each column once
  Eigen::MatrixXf r_;
  Eigen::VectorXf inputBias_;
  Eigen::VectorXf recurrentBias_;
  Eigen::VectorXf gx_;
  Eigen::VectorXf gh_;
  bool plain_ = false;
};

}  // namespace orvella::speech
