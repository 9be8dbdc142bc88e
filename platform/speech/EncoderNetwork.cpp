/*
 * Builds the encoder's layers from named nodes of an ONNX graph and runs them one frame at a time.
 * The ERB features pass through a first convolution over the current and held-back frames, then
 * three depthwise-plus-pointwise pairs (the first two with stride 2), each followed by ReLU into
 * the Output buffers e0..e3. The complex features take a parallel deep-filter path to c0 and a
 * half-width c1. c1 is transposed, projected to e3's size and added to transposed e3, then a
 * linear layer, a GRU and another linear layer give the embedding and a scaled local-SNR value.
 * The convolutions share scratch_, so each depthwise result must be read by its pointwise partner
 * before the next layer overwrites it.
 */
#include "platform/speech/EncoderNetwork.h"

#include <algorithm>
#include <numeric>

#include "platform/speech/Activations.h"
#include "platform/speech/ModelConfig.h"
#include "platform/speech/ModelError.h"
#include "platform/speech/OnnxGraph.h"

namespace orvella::speech {

namespace {

// The separable layers use gcd(in, out) groups: depthwise when both are the channel count.
FrameConv::Geometry conv(int in, int out, KernelSize k, int stride, int inWidth) {
  // With one or two input channels the gcd gives a grouped first layer: for example conv(2, 64,
  // ...) makes 2 groups, so each half of the outputs sees only the real or only the imaginary
  // plane.
  return FrameConv::Geometry::centred(in, out, std::gcd(in, out), k.time, k.freq, stride, inWidth);
}

FrameConv::Geometry pointwise(int in, int out, int width) {
  // One group with a 1x1 kernel and stride 1: every output channel mixes all input channels at the
  // same frequency.
  return FrameConv::Geometry::centred(in, out, 1, 1, 1, 1, width);
}

float scalarConstant(const OnnxGraph& graph, std::string_view nodeName, std::string_view opType) {
  const OnnxNode& node = graph.node(nodeName, opType);
  // The scale and offset are the second operand of a Mul or Add node, read as a tensor whose first
  // value is used.
  return graph.input(node, 1, {}).values.at(0);
}

}  // namespace

// Afterwards the next step() combines the incoming frame with empty histories and a zero GRU
// state, as at the start of a stream.
void EncoderNetwork::State::reset() {
  erbFrames.clear();
  specFrames.clear();
  std::fill(hidden.begin(), hidden.end(), 0.0f);
}

// Widths follow the stride-2 stages with integer division: for nbErb 32 the ERB stages see 32, 32,
// 16 and 8 bands, so e0..e3 are 32, 16, 8 and 8 wide. dfEmbedding_ maps convCh * nbDf / 2 values
// to convCh * nbErb / 4, the size of flattened e3, so the two can be added.
EncoderNetwork::EncoderNetwork(const OnnxGraph& graph, const ModelConfig& c)
    : channels_(c.convChannels),
      nbErb_(c.nbErb),
      nbDf_(c.nbDf),
      erbConv0_(FrameConv::load(graph, "/erb_conv0/1/Conv", conv(1, c.convChannels, c.convKernelInput, 1, c.nbErb))),
      erbConv1Depthwise_(FrameConv::load(graph, "/erb_conv1/0/Conv",
                                         conv(c.convChannels, c.convChannels, c.convKernel, 2, c.nbErb))),
      erbConv1Pointwise_(FrameConv::load(graph, "/erb_conv1/1/Conv", pointwise(c.convChannels, c.convChannels, c.nbErb / 2))),
      erbConv2Depthwise_(FrameConv::load(graph, "/erb_conv2/Conv",
                                         conv(c.convChannels, c.convChannels, c.convKernel, 2, c.nbErb / 2))),
      erbConv2Pointwise_(FrameConv::load(graph, "/erb_conv2/Conv_1", pointwise(c.convChannels, c.convChannels, c.nbErb / 4))),
      erbConv3Depthwise_(FrameConv::load(graph, "/erb_conv3/0/Conv",
                                         conv(c.convChannels, c.convChannels, c.convKernel, 1, c.nbErb / 4))),
      erbConv3Pointwise_(FrameConv::load(graph, "/erb_conv3/1/Conv", pointwise(c.convChannels, c.convChannels, c.nbErb / 4))),
      dfConv0_(FrameConv::load(graph, "/df_conv0/1/Conv", conv(2, c.convChannels, c.convKernelInput, 1, c.nbDf))),
      dfConv0Pointwise_(FrameConv::load(graph, "/df_conv0/2/Conv", pointwise(c.convChannels, c.convChannels, c.nbDf))),
      dfConv1Depthwise_(FrameConv::load(graph, "/df_conv1/Conv",
                                        conv(c.convChannels, c.convChannels, c.convKernel, 2, c.nbDf))),
      dfConv1Pointwise_(FrameConv::load(graph, "/df_conv1/Conv_1", pointwise(c.convChannels, c.convChannels, c.nbDf / 2))),
      dfEmbedding_(GroupedLinear::load(graph, "/df_fc_emb/0/Einsum", c.convChannels * c.nbDf / 2,
                                       c.convChannels * c.nbErb / 4)),
      linearIn_(GroupedLinear::load(graph, "/emb_gru/linear_in/0/Einsum", c.convChannels * c.nbErb / 4,
                                    c.embHiddenDim)),
      gru_(GruCell::load(graph, "/emb_gru/GRU", c.embHiddenDim, c.embHiddenDim)),
      linearOut_(GroupedLinear::load(graph, "/emb_gru/linear_out/0/Einsum", c.embHiddenDim,
                                     c.convChannels * c.nbErb / 4)),
      lsnrHead_(graph, "/lsnr_fc/0/MatMul", "/lsnr_fc/0/Add", c.convChannels * c.nbErb / 4),
      lsnrScale_(scalarConstant(graph, "/Mul", "Mul")),
      lsnrOffset_(scalarConstant(graph, "/Add", "Add")),
      scratch_(std::size_t(c.convChannels) * std::size_t(std::max(c.nbErb, c.nbDf)), 0.0f),
      c1_(std::size_t(c.convChannels) * std::size_t(c.nbDf / 2), 0.0f),
      lastAxis_(c1_.size(), 0.0f),
      embedIn_(std::size_t(c.convChannels * c.nbErb / 4), 0.0f),
      dfEmb_(embedIn_.size(), 0.0f),
      gruIn_(std::size_t(c.embHiddenDim), 0.0f) {
  // e0 and c0 are sized nbErb and nbDf wide; a kernel and padding that changed the width would not
  // match those buffers or the later stage widths.
  if (erbConv0_.geometry().outWidth() != nbErb_ || dfConv0_.geometry().outWidth() != nbDf_) {
    throw ModelError("encoder: the first convolutions must keep the frame width");
  }
}

void EncoderNetwork::setPlainLoops(bool on) {
  // The SNR head and the transposes are not switched here.
  for (FrameConv* c : {&erbConv0_, &erbConv1Depthwise_, &erbConv1Pointwise_, &erbConv2Depthwise_,
                       &erbConv2Pointwise_, &erbConv3Depthwise_, &erbConv3Pointwise_, &dfConv0_,
                       &dfConv0Pointwise_, &dfConv1Depthwise_, &dfConv1Pointwise_}) {
    c->setPlainLoops(on);
  }
  for (GroupedLinear* l : {&dfEmbedding_, &linearIn_, &linearOut_}) l->setPlainLoops(on);
  gru_.setPlainLoops(on);
}

EncoderNetwork::State EncoderNetwork::makeState() const {
  // A time kernel of 3 keeps the 2 previous frames; the current frame is passed to taps()
  // separately. The spectral history is 2 * nbDf wide because it holds real then imaginary parts.
  return State{FrameHistory(erbConv0_.geometry().kernelTime - 1, nbErb_),
               FrameHistory(dfConv0_.geometry().kernelTime - 1, 2 * nbDf_),
               std::vector<float>(std::size_t(gru_.hiddenSize()), 0.0f)};
}

EncoderNetwork::Output EncoderNetwork::makeOutput() const {
  const auto n = [&](int width) { return std::vector<float>(std::size_t(channels_ * width), 0.0f); };
  Output out;
  out.e0 = n(nbErb_);
  out.e1 = n(nbErb_ / 2);
  out.e2 = n(nbErb_ / 4);
  out.e3 = n(nbErb_ / 4);
  out.c0 = n(nbDf_);
  // emb has the size of the e3-sized embedding input, matching linearOut_'s output.
  out.emb = std::vector<float>(embedIn_.size(), 0.0f);
  return out;
}

// taps() runs before push() so the current frame is combined with earlier frames only; pushing
// after the convolution makes it available to the next call.
void EncoderNetwork::step(const float* featErb, const float* featSpec, State& state, Output& out) {
  const float* taps[FrameConv::kMaxKernelTime];
  const auto relu = [](std::vector<float>& v) { reluInPlace(v.data(), v.size()); };

  // ERB pathway.
  state.erbFrames.taps(featErb, taps);
  erbConv0_.run(taps, out.e0.data());
  relu(out.e0);
  state.erbFrames.push(featErb);
  const float* in = out.e0.data();
  // The depthwise output goes to scratch_; s points at scratch_ and is reused by every pointwise
  // call, which stays valid because scratch_ never changes size.
  erbConv1Depthwise_.run(&in, scratch_.data());
  const float* s = scratch_.data();
  erbConv1Pointwise_.run(&s, out.e1.data());
  relu(out.e1);
  in = out.e1.data();
  erbConv2Depthwise_.run(&in, scratch_.data());
  // scratch_ now holds the second depthwise output; the first was already consumed on the line
  // that produced e1.
  erbConv2Pointwise_.run(&s, out.e2.data());
  relu(out.e2);
  in = out.e2.data();
  erbConv3Depthwise_.run(&in, scratch_.data());
  erbConv3Pointwise_.run(&s, out.e3.data());
  relu(out.e3);

  // Deep-filter pathway.
  state.specFrames.taps(featSpec, taps);
  // The first deep-filter convolution writes to scratch_ with no ReLU; only the pointwise output
  // c0 is activated.
  dfConv0_.run(taps, scratch_.data());
  state.specFrames.push(featSpec);
  dfConv0Pointwise_.run(&s, out.c0.data());
  relu(out.c0);
  in = out.c0.data();
  dfConv1Depthwise_.run(&in, scratch_.data());
  dfConv1Pointwise_.run(&s, c1_.data());
  relu(c1_);

  // Both pathways flattened frequency-major, as the graph's transposes and reshapes do.
  channelsLastFromChannelsFirst(c1_.data(), channels_, nbDf_ / 2, lastAxis_.data());
  // lastAxis_ holds convCh * nbDf / 2 values; the projection writes an e3-sized vector into
  // dfEmb_.
  dfEmbedding_.run(lastAxis_.data(), dfEmb_.data());
  relu(dfEmb_);
  channelsLastFromChannelsFirst(out.e3.data(), channels_, nbErb_ / 4, embedIn_.data());
  // embedIn_ must already hold transposed e3 from the previous line, because the embedding is
  // added onto it.
  addInPlace(embedIn_.data(), dfEmb_.data(), embedIn_.size());

  linearIn_.run(embedIn_.data(), gruIn_.data());
  relu(gruIn_);
  // The GRU updates state.hidden in place; the new vector is both carried to the next frame and
  // fed to linearOut_.
  gru_.step(gruIn_.data(), state.hidden.data());
  linearOut_.run(state.hidden.data(), out.emb.data());
  relu(out.emb);
  // With head output h, out.lsnr = h * lsnrScale_ + lsnrOffset_, using the constants of the
  // graph's /Mul and /Add nodes.
  out.lsnr = lsnrHead_.run(out.emb.data()) * lsnrScale_ + lsnrOffset_;
}

}  // namespace orvella::speech
