#pragma once
// A single sigmoid output over a vector: sigmoid(w . x + b), from a MatMul node with [n, 1]
// weights and the Add node that adds its bias (the local SNR and the deep-filter alpha heads).
//
// Threads: any; run() is const and allocates nothing.
#include <string_view>
#include <vector>

namespace orvella::speech {

class OnnxGraph;

class SigmoidHead {
 public:
  SigmoidHead(const OnnxGraph& graph, std::string_view matMulNode, std::string_view addNode, int inSize);
  float run(const float* x) const;

 private:
  std::vector<float> weight_;
  float bias_ = 0;
};

}  // namespace orvella::speech
