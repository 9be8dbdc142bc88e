#pragma once
// The ERB decoder network (erb_dec.onnx) run one hop at a time: from the encoder's embedding and
// its ERB-pathway activations e0..e3 it computes one gain per ERB band (0...1). Its streaming
// state is the hidden vectors of its recurrent layers; every convolution has a time kernel of 1.
//
// Threads: one thread at a time (the layers share scratch); step() allocates nothing.
#include <vector>

#include "platform/speech/FrameConv.h"
#include "platform/speech/FrameConvTranspose.h"
#include "platform/speech/GroupedLinear.h"
#include "platform/speech/GruCell.h"

namespace orvella::speech {

class OnnxGraph;
struct ModelConfig;

class ErbDecoderNetwork {
 public:
  struct State {
    std::vector<std::vector<float>> hidden;  // one per recurrent layer
    void reset();
  };

  // Throws ModelError when the graph does not have the layers and sizes the config implies.
  ErbDecoderNetwork(const OnnxGraph& graph, const ModelConfig& config);

  State makeState() const;
  // Inputs as EncoderNetwork::Output holds them; gains: nbErb values.
  void step(const float* emb, const float* e3, const float* e2, const float* e1, const float* e0,
            State& state, float* gains);
  // Runs every layer through its plain loops (a reference for tests and benchmarks).
  void setPlainLoops(bool on);

 private:
  int channels_;
  int nbErb_;
  GroupedLinear linearIn_;
  std::vector<GruCell> grus_;
  GroupedLinear linearOut_;
  FrameConv skip3_;
  FrameConv up3Depthwise_, up3Pointwise_;
  FrameConv skip2_;
  FrameConvTranspose up2_;
  FrameConv up2Pointwise_;
  FrameConv skip1_;
  FrameConvTranspose up1_;
  FrameConv up1Pointwise_;
  FrameConv skip0_;
  FrameConv out_;
  std::vector<float> gruIn_;
  std::vector<float> embOut_;  // (f, c) order as the graph reshapes it
  std::vector<float> a_;       // convCh x nbErb, the running sum of skip and upsampled paths
  std::vector<float> b_;
  std::vector<float> t_;
};

}  // namespace orvella::speech
