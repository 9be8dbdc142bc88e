#pragma once
// What the networks need of one ONNX graph: its nodes (operator, inputs, outputs, integer
// attributes) and every float tensor it holds. The exported graphs keep most weights as
// initializers but some recurrent weights as Constant nodes, so both are gathered by name.
// Built once while loading; not used on the audio thread.
#include <cstdint>
#include <initializer_list>
#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::speech {

struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

struct OnnxNode {
  std::string name;
  std::string opType;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::map<std::string, std::vector<std::int64_t>, std::less<>> ints;  // INT and INTS attributes
  std::map<std::string, std::string, std::less<>> strings;               // STRING attributes
  std::vector<std::string> attributeNames;                               // every attribute set
  bool has(std::string_view attribute) const {
    for (const std::string& a : attributeNames) {
      if (a == attribute) return true;
    }
    return false;
  }
};

class OnnxGraph {
 public:
  // Throws ModelError when the bytes are not a readable ONNX model.
  static OnnxGraph parse(std::span<const std::uint8_t> bytes);

  // The node of that name and operator; throws ModelError when the graph has none.
  const OnnxNode& node(std::string_view name, std::string_view opType) const;
  // The float tensor that input `index` of `node` names, checked against `shape`; throws
  // ModelError when the input is absent, holds no float data or has another shape.
  const FloatTensor& input(const OnnxNode& node, std::size_t index,
                           std::initializer_list<std::int64_t> shape) const;
  // The shape of the float tensor that input `index` of `node` names; throws like input().
  std::vector<std::int64_t> shapeOfInput(const OnnxNode& node, std::size_t index) const;
  // An integer attribute of `node`, or `fallback` when the node does not set it.
  std::vector<std::int64_t> ints(const OnnxNode& node, std::string_view attribute,
                                 std::vector<std::int64_t> fallback = {}) const;
  // A string attribute of `node`, empty when the node does not set it.
  std::string string(const OnnxNode& node, std::string_view attribute) const;

  std::size_t tensorCount() const { return tensors_.size(); }

 private:
  const FloatTensor& tensorOfInput(const OnnxNode& node, std::size_t index) const;

  std::vector<OnnxNode> nodes_;
  std::map<std::string, FloatTensor, std::less<>> tensors_;
};

}  // namespace orvella::speech
