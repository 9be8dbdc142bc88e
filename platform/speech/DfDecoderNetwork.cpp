/*
 * Builds the deep-filter decoder from named ONNX nodes and runs it one hop at a time. step passes
 * the embedding through linearIn_, ReLU and the GRU stack, where each layer's hidden state is the
 * next layer's input. It adds a skip projection of the embedding and turns the sum into
 * tanh-bounded coefficients. A temporal convolution over the current and past c0 frames and a
 * pointwise one then add a ReLU'd correction, transposed into the same order. Scratch vectors are
 * members, while each stream keeps its own State from makeState.
 */
#include "platform/speech/DfDecoderNetwork.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "platform/speech/Activations.h"
#include "platform/speech/ModelConfig.h"
#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"

namespace orvella::speech {

namespace {

std::vector<GruCell> loadGrus(const OnnxGraph& graph, const ModelConfig& c) {
  std::vector<GruCell> grus;
  for (int i = 0; i < c.dfNumLayers; ++i) {
    // The first layer's node has no suffix and later ones end in _1, _2 and so on; each GRU takes
    // and returns dfHiddenDim values.
    const std::string name = i == 0 ? "/df_gru/gru/GRU" : "/df_gru/gru/GRU_" + std::to_string(i);
    grus.push_back(GruCell::load(graph, name, c.dfHiddenDim, c.dfHiddenDim));
  }
  return grus;
}

FrameConv::Geometry pathway(const ModelConfig& c) {
  // Two output channels per tap, for real and imaginary parts, grouped by gcd(convChannels, out);
  // e.g. 64 channels and order 5 give 10 outputs in 2 groups.
  const int out = 2 * c.dfOrder;
  return FrameConv::Geometry::centred(c.convChannels, out, std::gcd(c.convChannels, out), c.dfPathwayKernelTime,
                                      1, 1, c.nbDf);
}

// A 1 x 1 convolution with equal input and output channels, over width bins.
FrameConv::Geometry pointwise(int channels, int width) {
  return FrameConv::Geometry::centred(channels, channels, 1, 1, 1, 1, width);
}

}  // namespace

void DfDecoderNetwork::State::reset() {
  for (auto& h : hidden) std::fill(h.begin(), h.end(), 0.0f);
  c0Frames.clear();
}

DfDecoderNetwork::DfDecoderNetwork(const OnnxGraph& graph, const ModelConfig& c)
    : channels_(c.convChannels),
      nbDf_(c.nbDf),
      dfOrder_(c.dfOrder),
      linearIn_(GroupedLinear::load(graph, "/df_gru/linear_in/linear_in.0/Einsum",
                                    c.convChannels * c.nbErb / 4, c.dfHiddenDim)),
      grus_(loadGrus(graph, c)),
      skip_(GroupedLinear::load(graph, "/df_skip/Einsum", c.convChannels * c.nbErb / 4, c.dfHiddenDim)),
      out_(GroupedLinear::load(graph, "/df_out/df_out.0/Einsum", c.dfHiddenDim, c.nbDf * 2 * c.dfOrder)),
      pathway_(FrameConv::load(graph, "/df_convp/df_convp.1/Conv", pathway(c))),
      pathwayPointwise_(FrameConv::load(graph, "/df_convp/df_convp.2/Conv", pointwise(2 * c.dfOrder, c.nbDf))),
      alpha_(graph, "/df_fc_a/df_fc_a.0/MatMul", "/df_fc_a/df_fc_a.0/Add", c.dfHiddenDim),
      gruIn_(std::size_t(c.dfHiddenDim), 0.0f),
      sum_(std::size_t(c.dfHiddenDim), 0.0f),
      pathwayOut_(std::size_t(2 * c.dfOrder * c.nbDf), 0.0f),
      pathwayTmp_(pathwayOut_.size(), 0.0f) {
  // A dfNumLayers of zero or less builds no layers and is rejected here.
  if (grus_.empty()) throw ModelError("df decoder: no recurrent layer");
}

void DfDecoderNetwork::setPlainLoops(bool on) {
  for (FrameConv* c : {&pathway_, &pathwayPointwise_}) c->setPlainLoops(on);
  for (GroupedLinear* l : {&linearIn_, &skip_, &out_}) l->setPlainLoops(on);
  for (GruCell& g : grus_) g.setPlainLoops(on);
}

DfDecoderNetwork::State DfDecoderNetwork::makeState() const {
  // The history keeps kernelTime - 1 earlier c0 frames of channels x nbDf floats each, because the
  // current frame is supplied at each step.
  State s{{}, FrameHistory(pathway_.geometry().kernelTime - 1, channels_ * nbDf_)};
  // Each layer gets one zeroed hidden vector sized to its hidden size.
  for (const GruCell& g : grus_) s.hidden.emplace_back(std::size_t(g.hiddenSize()), 0.0f);
  return s;
}

void DfDecoderNetwork::step(const float* emb, const float* c0, State& state, float* coefs, float* alpha) {
  // emb must hold convChannels x nbErb / 4 values, the input size linearIn_ and skip_ were loaded
  // with.
  linearIn_.run(emb, gruIn_.data());
  reluInPlace(gruIn_.data(), gruIn_.size());
  const float* x = gruIn_.data();
  for (std::size_t i = 0; i < grus_.size(); ++i) {
    grus_[i].step(x, state.hidden[i].data());
    x = state.hidden[i].data();
  }
  // sum becomes the skip projection of the embedding plus the last GRU layer's output.
  skip_.run(emb, sum_.data());
  addInPlace(sum_.data(), x, sum_.size());

  // coefs = tanh(out(sum)) in (f, tap, re/im) order, plus the pathway convolution transposed
  // from (tap re/im, f) to the same order.
  out_.run(sum_.data(), coefs);
  const int perBin = 2 * dfOrder_;
  const int n = nbDf_ * perBin;
  // Only the first coefficientCount() entries are bounded, which is the whole coefficient block.
  for (int i = 0; i < n; ++i) coefs[i] = std::tanh(coefs[i]);

  const float* taps[FrameConv::kMaxKernelTime];
  // Taps are gathered and the convolution run before c0 is pushed, so the history holds only
  // earlier frames while the current c0 is passed in separately.
  state.c0Frames.taps(c0, taps);
  pathway_.run(taps, pathwayTmp_.data());
  state.c0Frames.push(c0);
  const float* t = pathwayTmp_.data();
  // The pointwise convolution has kernel time 1, so a single tap pointer suffices.
  pathwayPointwise_.run(&t, pathwayOut_.data());
  reluInPlace(pathwayOut_.data(), pathwayOut_.size());
  for (int k = 0; k < perBin; ++k) {
    // The pathway output is laid out (tap re/im, f) with nbDf per row; e.g. with nbDf 96 and order
    // 5, k = 3 and f = 10 read index 298 and add to coefs[103].
    for (int f = 0; f < nbDf_; ++f) coefs[f * perBin + k] += pathwayOut_[std::size_t(k * nbDf_ + f)];
  }
  // alpha is computed only when the caller asks for it.
  if (alpha) *alpha = alpha_.run(sum_.data());
}

}  // namespace orvella::speech
