#pragma once
// The deep-filter decoder network (df_dec.onnx) run one hop at a time: from the encoder's
// embedding and c0 it computes the deep filter's complex coefficients for the lowest nbDf bins,
// dfOrder taps each, and the (unused) alpha output. Its streaming state is the hidden vectors of
// its recurrent layers and the previous c0 frames its temporal convolution reads.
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

class DfDecoderNetwork {
 public:
  struct State {
    std::vector<std::vector<float>> hidden;  // one per recurrent layer
    FrameHistory c0Frames;
    void reset();
  };

  // Throws ModelError when the graph does not have the layers and sizes the config implies.
  DfDecoderNetwork(const OnnxGraph& graph, const ModelConfig& config);

  State makeState() const;
  int coefficientCount() const { return nbDf_ * 2 * dfOrder_; }
  // coefs: nbDf x dfOrder x (re, im), taps oldest first; alpha may be null.
  void step(const float* emb, const float* c0, State& state, float* coefs, float* alpha);
  // Runs every layer through its plain loops (a reference for tests and benchmarks).
  void setPlainLoops(bool on);

 private:
  int channels_;
  int nbDf_;
  int dfOrder_;
  GroupedLinear linearIn_;
  std::vector<GruCell> grus_;
  GroupedLinear skip_;
  GroupedLinear out_;
  FrameConv pathway_;
  FrameConv pathwayPointwise_;
  SigmoidHead alpha_;
  std::vector<float> gruIn_;
  std::vector<float> sum_;
  std::vector<float> pathwayOut_;  // 2 dfOrder x nbDf
  std::vector<float> pathwayTmp_;
};

}  // namespace orvella::speech
