/*
 * Loads one sigmoid head's weight vector and scalar bias from the graph and evaluates it on a
 * feature vector.
 */
#include "platform/speech/SigmoidHead.h"

#include "platform/speech/Activations.h"
#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"

namespace orvella::speech {

SigmoidHead::SigmoidHead(const OnnxGraph& graph, std::string_view matMulNode, std::string_view addNode,
                         int inSize) {
  const OnnxNode& matMul = graph.node(matMulNode, "MatMul");
  weight_ = graph.input(matMul, 1, {inSize, 1}).values;
  const OnnxNode& add = graph.node(addNode, "Add");
  // The bias is whichever operand is not the product.
  const std::size_t biasIndex = add.inputs.size() == 2 && add.inputs[0] == matMul.outputs.at(0) ? 1 : 0;
  bias_ = graph.input(add, biasIndex, {1}).values[0];
}

float SigmoidHead::run(const float* x) const {
  float acc = 0.0f;
  // The constructor's [inSize, 1] check leaves weight_ with exactly inSize values, so x must
  // provide that many.
  for (std::size_t i = 0; i < weight_.size(); ++i) acc += weight_[i] * x[i];
  return sigmoid(acc + bias_);
}

}  // namespace orvella::speech
