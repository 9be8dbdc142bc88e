/*
 * Builds the ERB decoder from graph nodes and, per frame, turns the encoder's embedding and
 * activations into band gains. The embedding passes a linear layer, a chain of GRUs each feeding
 * the next, and another linear layer; the result is added to a 1x1 skip of e3. Two transposed
 * convolutions then double the width from nbErb / 4 to nbErb, and at each width a skip of e2, e1
 * or e0 is added after ReLU. A single-channel convolution and a sigmoid give nbErb gains. Three
 * buffers rotate: a_ holds the skip sum, t_ the depthwise or transposed output, and b_ the
 * pointwise result.
 */
#include "platform/speech/ErbDecoderNetwork.h"

#include <algorithm>
#include <string>

#include "platform/speech/Activations.h"
#include "platform/speech/ModelConfig.h"
#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"

namespace orvella::speech {

namespace {

// A time kernel of 1 means only the current frame is read, so these layers need no frame history.
FrameConv::Geometry conv(int in, int out, int groups, int kernelFreq, int width) {
  return FrameConv::Geometry::centred(in, out, groups, 1, kernelFreq, 1, width);
}

// By the ONNX transposed-convolution width rule (in - 1) * stride - 2 * pad + kernel +
// outputPadding, kernel 3 turns width 8 into 7 * 2 - 2 + 3 + 1 = 16; the constructor checks the
// doubling.
FrameConvTranspose::Geometry upsample(int channels, int kernelFreq, int inWidth) {
  FrameConvTranspose::Geometry g;
  g.channels = channels;
  g.kernelFreq = kernelFreq;
  g.strideFreq = 2;
  g.padFreq = kernelFreq / 2;
  g.outputPadding = 1;
  g.inWidth = inWidth;
  return g;
}

std::vector<GruCell> loadGrus(const OnnxGraph& graph, const ModelConfig& c) {
  std::vector<GruCell> grus;
  // embNumLayers 3 loads two cells, /emb_gru/GRU and /emb_gru/GRU_1; embNumLayers of 1 or less
  // loads none, and the constructor then throws.
  for (int i = 0; i + 1 < c.embNumLayers; ++i) {
    const std::string name = i == 0 ? "/emb_gru/GRU" : "/emb_gru/GRU_" + std::to_string(i);
    grus.push_back(GruCell::load(graph, name, c.embHiddenDim, c.embHiddenDim));
  }
  return grus;
}

}  // namespace

void ErbDecoderNetwork::State::reset() {
  // Zeroes every hidden vector but keeps its size.
  for (auto& h : hidden) std::fill(h.begin(), h.end(), 0.0f);
}

// Skip layers use as many groups as channels, so each channel is scaled on its own. The e3 stage
// keeps width nbErb / 4 because e2 has the same width. a_, b_ and t_ are sized for the widest
// stage, convCh * nbErb.
ErbDecoderNetwork::ErbDecoderNetwork(const OnnxGraph& graph, const ModelConfig& c)
    : channels_(c.convChannels),
      nbErb_(c.nbErb),
      linearIn_(GroupedLinear::load(graph, "/emb_gru/linear_in/Einsum", c.convChannels * c.nbErb / 4,
                                    c.embHiddenDim)),
      grus_(loadGrus(graph, c)),
      linearOut_(GroupedLinear::load(graph, "/emb_gru/linear_out/Einsum", c.embHiddenDim,
                                     c.convChannels * c.nbErb / 4)),
      skip3_(FrameConv::load(graph, "/conv3p/0/Conv", conv(c.convChannels, c.convChannels, c.convChannels, 1, c.nbErb / 4))),
      up3Depthwise_(FrameConv::load(graph, "/convt3/Conv", conv(c.convChannels, c.convChannels, c.convChannels,
                                                                c.convTransposeKernel.freq, c.nbErb / 4))),
      up3Pointwise_(FrameConv::load(graph, "/convt3/Conv_1", conv(c.convChannels, c.convChannels, 1, 1, c.nbErb / 4))),
      skip2_(FrameConv::load(graph, "/conv2p/Conv", conv(c.convChannels, c.convChannels, c.convChannels, 1, c.nbErb / 4))),
      up2_(FrameConvTranspose::load(graph, "/convt2/0/ConvTranspose",
                                    upsample(c.convChannels, c.convTransposeKernel.freq, c.nbErb / 4))),
      up2Pointwise_(FrameConv::load(graph, "/convt2/1/Conv", conv(c.convChannels, c.convChannels, 1, 1, c.nbErb / 2))),
      skip1_(FrameConv::load(graph, "/conv1p/Conv", conv(c.convChannels, c.convChannels, c.convChannels, 1, c.nbErb / 2))),
      up1_(FrameConvTranspose::load(graph, "/convt1/ConvTranspose",
                                    upsample(c.convChannels, c.convTransposeKernel.freq, c.nbErb / 2))),
      up1Pointwise_(FrameConv::load(graph, "/convt1/Conv", conv(c.convChannels, c.convChannels, 1, 1, c.nbErb))),
      skip0_(FrameConv::load(graph, "/conv0p/Conv", conv(c.convChannels, c.convChannels, c.convChannels, 1, c.nbErb))),
      out_(FrameConv::load(graph, "/conv0_out/0/Conv", conv(c.convChannels, 1, 1, c.convKernel.freq, c.nbErb))),
      gruIn_(std::size_t(c.embHiddenDim), 0.0f),
      embOut_(std::size_t(c.convChannels * c.nbErb / 4), 0.0f),
      a_(std::size_t(c.convChannels * c.nbErb), 0.0f),
      b_(a_.size(), 0.0f),
      t_(a_.size(), 0.0f) {
  if (grus_.empty()) throw ModelError("erb decoder: no recurrent layer");
  // For nbErb 32 the widths must go 8, 16, 32, matching the e1 and e0 skips.
  if (up2_.geometry().outWidth() != nbErb_ / 2 || up1_.geometry().outWidth() != nbErb_) {
    throw ModelError("erb decoder: the upsampling does not restore the band count");
  }
}

void ErbDecoderNetwork::setPlainLoops(bool on) {
  for (FrameConv* c : {&skip3_, &up3Depthwise_, &up3Pointwise_, &skip2_, &up2Pointwise_, &skip1_,
                       &up1Pointwise_, &skip0_, &out_}) {
    c->setPlainLoops(on);
  }
  for (GroupedLinear* l : {&linearIn_, &linearOut_}) l->setPlainLoops(on);
  for (GruCell& g : grus_) g.setPlainLoops(on);
}

ErbDecoderNetwork::State ErbDecoderNetwork::makeState() const {
  State s;
  // One zeroed hidden vector per GRU, each of that cell's size.
  for (const GruCell& g : grus_) s.hidden.emplace_back(std::size_t(g.hiddenSize()), 0.0f);
  return s;
}

void ErbDecoderNetwork::step(const float* emb, const float* e3, const float* e2, const float* e1,
                             const float* e0, State& state, float* gains) {
  const int c = channels_;
  const auto relu = [](float* v, int n) { reluInPlace(v, std::size_t(n)); };
  const auto add = [](float* into, const float* v, int n) { addInPlace(into, v, std::size_t(n)); };

  linearIn_.run(emb, gruIn_.data());
  relu(gruIn_.data(), int(gruIn_.size()));
  const float* x = gruIn_.data();
  for (std::size_t i = 0; i < grus_.size(); ++i) {
    // Each hidden vector is updated in place and becomes the next cell's input; after the loop x
    // is the last cell's state.
    grus_[i].step(x, state.hidden[i].data());
    x = state.hidden[i].data();
  }
  linearOut_.run(x, embOut_.data());
  relu(embOut_.data(), int(embOut_.size()));

  // Width nbErb/4: skip of e3 plus the embedding reshaped to (f, c) and back to channels first.
  const int w3 = nbErb_ / 4;
  skip3_.run(&e3, a_.data());
  relu(a_.data(), c * w3);
  for (int ch = 0; ch < c; ++ch) {
    // embOut_ is (f, c): channel ch at band f sits at f * c + ch. With c 64 and w3 8, a_[1 * 8 +
    // 2] takes embOut_[2 * 64 + 1].
    for (int f = 0; f < w3; ++f) a_[std::size_t(ch * w3 + f)] += embOut_[std::size_t(f * c + ch)];
  }
  const float* in = a_.data();
  up3Depthwise_.run(&in, t_.data());
  const float* t = t_.data();
  up3Pointwise_.run(&t, b_.data());
  relu(b_.data(), c * w3);

  // a_ can be overwritten because b_ already holds the stage result.
  skip2_.run(&e2, a_.data());
  relu(a_.data(), c * w3);
  add(a_.data(), b_.data(), c * w3);
  // The transposed convolution takes one frame pointer and doubles the width into t_, which t
  // still points at.
  up2_.run(a_.data(), t_.data());
  up2Pointwise_.run(&t, b_.data());
  relu(b_.data(), c * nbErb_ / 2);

  skip1_.run(&e1, a_.data());
  relu(a_.data(), c * nbErb_ / 2);
  add(a_.data(), b_.data(), c * nbErb_ / 2);
  up1_.run(a_.data(), t_.data());
  up1Pointwise_.run(&t, b_.data());
  relu(b_.data(), c * nbErb_);

  skip0_.run(&e0, a_.data());
  relu(a_.data(), c * nbErb_);
  add(a_.data(), b_.data(), c * nbErb_);
  // in still points at a_, which now holds the e0 skip plus the upsampled path; out_ has one
  // output channel, so gains receives nbErb values.
  out_.run(&in, gains);
  // Maps each band's raw value into the 0...1 gain range.
  for (int i = 0; i < nbErb_; ++i) gains[i] = sigmoid(gains[i]);
}

}  // namespace orvella::speech
