#pragma once
// The networks' grouped linear layer (an Einsum "btgi,gih->btgh" without bias): the input is cut
// into `groups` consecutive slices of `inPerGroup` values and each slice has its own
// inPerGroup x outPerGroup matrix; the outputs are concatenated in group order.
//
// Threads: any, one call at a time per object; run() allocates nothing.
#include <string_view>
#include <vector>

namespace orvella::speech {

class OnnxGraph;

class GroupedLinear {
 public:
  // The Einsum node `einsumNode` mapping inSize values to outSize; the group count is the
  // weights' first dimension.
  static GroupedLinear load(const OnnxGraph& graph, std::string_view einsumNode, int inSize,
                            int outSize);
  // Weights [groups, inPerGroup, outPerGroup].
  GroupedLinear(int groups, int inPerGroup, int outPerGroup, std::vector<float> weight);

  int inSize() const { return groups_ * inPerGroup_; }
  int outSize() const { return groups_ * outPerGroup_; }
  void run(const float* in, float* out) const;
  // The same product as plain loops: the reference for run() in tests and benchmarks.
  void runReference(const float* in, float* out) const;
  // Makes run() use the plain loops.
  void setPlainLoops(bool on) { plain_ = on; }

 private:
  int groups_;
  int inPerGroup_;
  int outPerGroup_;
  std::vector<float> weight_;
  bool plain_ = false;
};

}  // namespace orvella::speech
