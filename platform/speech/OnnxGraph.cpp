/*
 * Reads an ONNX model into OnnxGraph's flat form. parse() copies each node's name, operator,
 * inputs, outputs and attributes, and collects float tensors by name from the initializers and
 * from Constant nodes. Loaders then find nodes with node() and fetch weights with input() or
 * shapeOfInput(), both through tensorOfInput(). Each missing or mismatched piece becomes a
 * ModelError naming the node.
 */
#include "platform/speech/OnnxGraph.h"

#include <onnx/onnx_pb.h>

#include <bit>
#include <climits>
#include <cstring>
#include <limits>

#include "platform/speech/ModelError.h"

namespace orvella::speech {

// decodeFloat copies raw_data bytes straight into floats, which is only correct when the host byte
// order is the format's.
static_assert(std::endian::native == std::endian::little, "raw_data is little-endian float32");

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? "," : "") + std::to_string(shape[i]);
  return s + "]";
}

// Float tensors only; other element types (the graphs' int64 shape constants) are not needed.
bool decodeFloat(const onnx::TensorProto& t, FloatTensor& out) {
  if (t.data_type() != onnx::TensorProto::FLOAT) return false;
  if (t.data_location() == onnx::TensorProto::EXTERNAL) {
    throw ModelError("tensor " + t.name() + " keeps its data outside the model");
  }
  std::size_t count = 1;
  for (std::int64_t d : t.dims()) {
    // Rejects negative dimensions and any shape whose byte size (count * 4) would overflow size_t,
    // dividing before multiplying. A zero dimension is allowed and makes count 0; a tensor with no
    // dims is a scalar with count 1.
    if (d < 0 || (d > 0 && count > std::numeric_limits<std::size_t>::max() / 4 / std::size_t(d))) {
      throw ModelError("tensor " + t.name() + " has an invalid shape");
    }
    count *= std::size_t(d);
    out.shape.push_back(d);
  }
  if (!t.raw_data().empty()) {
    // raw_data is a byte string with no alignment promise, hence the copy.
    if (t.raw_data().size() != count * sizeof(float)) {
      throw ModelError("tensor " + t.name() + " holds " + std::to_string(t.raw_data().size()) +
                       " bytes for shape " + shapeText(out.shape));
    }
    out.values.resize(count);
    std::memcpy(out.values.data(), t.raw_data().data(), count * sizeof(float));
  } else {
    // Without raw_data the values come from the repeated float_data field, which must hold exactly
    // count entries; an empty tensor (count 0) lands here and passes with none.
    if (std::size_t(t.float_data_size()) != count) {
      throw ModelError("tensor " + t.name() + " holds " + std::to_string(t.float_data_size()) +
                       " values for shape " + shapeText(out.shape));
    }
    out.values.assign(t.float_data().begin(), t.float_data().end());
  }
  return true;
}

}  // namespace

OnnxGraph OnnxGraph::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw ModelError("empty network file");
  // ParseFromArray takes an int length, hence this limit before the cast.
  if (bytes.size() > std::size_t(INT_MAX)) throw ModelError("network file too large");
  onnx::ModelProto model;
  if (!model.ParseFromArray(bytes.data(), int(bytes.size()))) {
    throw ModelError("not an ONNX model");
  }
  OnnxGraph graph;
  const onnx::GraphProto& g = model.graph();
  // Initializers are gathered first; a Constant node's output with the same name, met later,
  // replaces the entry in the map.
  for (const onnx::TensorProto& t : g.initializer()) {
    FloatTensor tensor;
    // Tensors for which decodeFloat returns false are skipped, so they can never be found by name.
    if (decodeFloat(t, tensor)) graph.tensors_[t.name()] = std::move(tensor);
  }
  graph.nodes_.reserve(std::size_t(g.node_size()));
  for (const onnx::NodeProto& n : g.node()) {
    OnnxNode node;
    node.name = n.name();
    node.opType = n.op_type();
    node.inputs.assign(n.input().begin(), n.input().end());
    node.outputs.assign(n.output().begin(), n.output().end());
    for (const onnx::AttributeProto& a : n.attribute()) {
      // Each attribute name is recorded for OnnxNode::has(), including the types that are not
      // stored below.
      node.attributeNames.push_back(a.name());
      if (a.type() == onnx::AttributeProto::INT) {
        node.ints[a.name()] = {a.i()};
      } else if (a.type() == onnx::AttributeProto::INTS) {
        node.ints[a.name()].assign(a.ints().begin(), a.ints().end());
      } else if (a.type() == onnx::AttributeProto::STRING) {
        node.strings[a.name()] = a.s();
      } else if (a.type() == onnx::AttributeProto::TENSOR && a.name() == "value" &&
                 n.op_type() == "Constant" && n.output_size() == 1) {
        // The tensor is filed under the Constant's output name, because that is what consuming
        // nodes list as their input.
        FloatTensor tensor;
        if (decodeFloat(a.t(), tensor)) graph.tensors_[n.output(0)] = std::move(tensor);
      }
    }
    graph.nodes_.push_back(std::move(node));
  }
  return graph;
}

// A linear search for the first node with that name; a name match with the wrong operator is an
// error, not a reason to keep looking.
const OnnxNode& OnnxGraph::node(std::string_view name, std::string_view opType) const {
  for (const OnnxNode& n : nodes_) {
    if (n.name == name) {
      if (n.opType != opType) {
        throw ModelError("node " + std::string(name) + " is " + n.opType + ", expected " +
                         std::string(opType));
      }
      return n;
    }
  }
  throw ModelError("the network has no node " + std::string(name));
}

const FloatTensor& OnnxGraph::tensorOfInput(const OnnxNode& node, std::size_t index) const {
  // An empty input name is how ONNX marks an omitted optional input, so it counts as absent.
  if (index >= node.inputs.size() || node.inputs[index].empty()) {
    throw ModelError("node " + node.name + " lacks input " + std::to_string(index));
  }
  auto it = tensors_.find(node.inputs[index]);
  if (it == tensors_.end()) {
    throw ModelError("node " + node.name + ": no float weights named " + node.inputs[index]);
  }
  return it->second;
}

std::vector<std::int64_t> OnnxGraph::shapeOfInput(const OnnxNode& node, std::size_t index) const {
  return tensorOfInput(node, index).shape;
}

const FloatTensor& OnnxGraph::input(const OnnxNode& node, std::size_t index,
                                    std::initializer_list<std::int64_t> shape) const {
  const FloatTensor& t = tensorOfInput(node, index);
  // The four-iterator std::equal also compares lengths, so a different rank fails, e.g. [256,1]
  // against {256}.
  if (!std::equal(t.shape.begin(), t.shape.end(), shape.begin(), shape.end())) {
    throw ModelError("node " + node.name + ": weights " + node.inputs[index] + " have shape " +
                     shapeText(t.shape) + ", expected " + shapeText(std::vector<std::int64_t>(shape)));
  }
  return t;
}

std::vector<std::int64_t> OnnxGraph::ints(const OnnxNode& node, std::string_view attribute,
                                          std::vector<std::int64_t> fallback) const {
  auto it = node.ints.find(attribute);
  return it == node.ints.end() ? fallback : it->second;
}

std::string OnnxGraph::string(const OnnxNode& node, std::string_view attribute) const {
  auto it = node.strings.find(attribute);
  return it == node.strings.end() ? std::string() : it->second;
}

}  // namespace orvella::speech
