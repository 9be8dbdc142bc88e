#pragma once
// The encoder network (enc.onnx) run one hop at a time. From one frame of ERB features and of
// complex features it computes the four ERB-pathway activations e0..e3, the deep-filter
// pathway's c0, the embedding and the local SNR estimate. Its streaming state (State) is the
// two previous input frames of both first convolutions and the recurrent layer's hidden vector.
//
// Threads: one thread at a time (the layers share scratch); step() allocates nothing.
#include <vector>

#include "platform/speech/FrameConv.h"
#include "platform/speech/FrameHistory.h"
#include "platform/speech/GroupedLinear.h"
#include "platform/speech/GruCell.h"
#include "platform/speech/SigmoidHead.h"

namespace orvella::speech {

class OnnxGraph;
struct ModelConfig;

class EncoderNetwork {
 public:
  struct State {
    FrameHistory erbFrames;
    FrameHistory specFrames;
    std::vector<float> hidden;
    void reset();
  };
  // Channel-major activations: (c, f) at c * width + f.
  struct Output {
    std::vector<float> e0, e1, e2, e3;  // convCh x nbErb, /2, /4, /4
    std::vector<float> c0;              // convCh x nbDf
    std::vector<float> emb;             // convCh * nbErb / 4
    float lsnr = 0;                     // dB
  };

  // Throws ModelError when the graph does not have the layers and sizes the config implies.
  EncoderNetwork(const OnnxGraph& graph, const ModelConfig& config);

  State makeState() const;
  Output makeOutput() const;
  // featErb: nbErb values; featSpec: the real parts of nbDf bins, then their imaginary parts.
  void step(const float* featErb, const float* featSpec, State& state, Output& out);
  // Runs every layer through its plain loops (a reference for tests and benchmarks).
  void setPlainLoops(bool on);

 private:
  int channels_;
  int nbErb_;
  int nbDf_;
  FrameConv erbConv0_;
  FrameConv erbConv1Depthwise_, erbConv1Pointwise_;
  FrameConv erbConv2Depthwise_, erbConv2Pointwise_;
  FrameConv erbConv3Depthwise_, erbConv3Pointwise_;
  FrameConv dfConv0_, dfConv0Pointwise_;
  FrameConv dfConv1Depthwise_, dfConv1Pointwise_;
  GroupedLinear dfEmbedding_;
  GroupedLinear linearIn_;
  GruCell gru_;
  GroupedLinear linearOut_;
  SigmoidHead lsnrHead_;
  float lsnrScale_;
  float lsnrOffset_;
  std::vector<float> scratch_;    // the widest depthwise output
  std::vector<float> c1_;         // convCh x nbDf / 2
  std::vector<float> lastAxis_;   // c1 as (f, c) for the embedding
  std::vector<float> embedIn_;    // e3 as (f, c) plus the deep-filter embedding
  std::vector<float> dfEmb_;
  std::vector<float> gruIn_;
};

}  // namespace orvella::speech
