// The three networks run hop by hop with carried state against the whole-sequence outputs of
// the published graphs (ONNX Runtime), each fed the reference inputs of its own stage.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "platform/speech/DfDecoderNetwork.h"
#include "platform/speech/EncoderNetwork.h"
#include "platform/speech/ErbDecoderNetwork.h"
#include "platform/speech/ModelConfig.h"
#include "platform/speech/OnnxGraph.h"
#include "platform/speech/TestModel.h"
#include "platform/testing/SharedFixtures.h"

namespace orvella::speech {
namespace {

using testing::goldenDir;
using testing::hopFrame;
using testing::kGoldenHops;
using testing::maxAbsDiff;

// The README's tolerance for a stage fed its reference inputs; a missing state or a shifted
// frame gives errors of 0.1 and more.
constexpr float kNetworkTolerance = 1e-4f;
constexpr float kLsnrToleranceDb = 1e-3f;

#ifdef ORVELLA_SANITIZED
constexpr int kHops = 60;  // a prefix keeps the instrumented run short
#else
constexpr int kHops = kGoldenHops;
#endif

struct Tensor {
  int channels;
  int width;
};

class StreamingNetworks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::testModel()) << "the DeepFilterNet 3 archive the build names is absent or incomplete "
                                         "(ORVELLA_DF_ARCHIVE)";
    if (const std::string missing = testing::missingGolden(); !missing.empty()) {
      ORVELLA_SHARED_FIXTURE_MISSING(missing);
    }
    config_ = ModelConfig::parse(testing::testModel()->config);
  }

  const std::vector<float>& golden(const std::string& name) {
    auto it = tensors_.find(name);
    if (it == tensors_.end()) {
      it = tensors_.emplace(name, testing::readFloats(goldenDir() / "tensors" / (name + ".bin"))).first;
    }
    return it->second;
  }
  std::vector<float> frame(const std::string& name, Tensor t, int hop) {
    return hopFrame(golden(name), t.channels, kGoldenHops, t.width, hop);
  }

  // Worst error per tensor over the run, and the first hop where it went beyond the tolerance.
  void record(const std::string& name, float error, int hop, float tolerance) {
    if (error > worst_[name]) worst_[name] = error;
    if (!(error <= tolerance) && firstBad_.find(name) == firstBad_.end()) firstBad_[name] = hop;
  }
  void expectWithin(const std::string& name, float tolerance) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", double(worst_[name]));
    RecordProperty("max_error_" + name, text);
    EXPECT_LE(worst_[name], tolerance) << name << " first exceeds the tolerance at hop "
                                       << (firstBad_.count(name) ? firstBad_[name] : -1);
  }

  ModelConfig config_;
  std::map<std::string, std::vector<float>> tensors_;
  std::map<std::string, float> worst_;
  std::map<std::string, int> firstBad_;
};

TEST_F(StreamingNetworks, EncoderMatchesTheWholeSequenceRunFrameByFrame) {
  const auto& model = *testing::testModel();
  EncoderNetwork net(OnnxGraph::parse(model.encoder), config_);
  EncoderNetwork::State state = net.makeState();
  EncoderNetwork::Output out = net.makeOutput();
  const std::map<std::string, std::pair<Tensor, std::vector<float>*>> outputs = {
      {"e0", {{64, 32}, &out.e0}}, {"e1", {{64, 16}, &out.e1}}, {"e2", {{64, 8}, &out.e2}},
      {"e3", {{64, 8}, &out.e3}},  {"c0", {{64, 96}, &out.c0}}, {"emb", {{1, 512}, &out.emb}}};
  for (int t = 0; t < kHops; ++t) {
    const std::vector<float> erb = frame("feat_erb", {1, 32}, t);
    const std::vector<float> spec = frame("feat_spec", {2, 96}, t);
    net.step(erb.data(), spec.data(), state, out);
    for (const auto& [name, o] : outputs) {
      record(name, maxAbsDiff(*o.second, frame(name, o.first, t)), t, kNetworkTolerance);
    }
    record("lsnr", std::fabs(out.lsnr - frame("lsnr", {1, 1}, t)[0]), t, kLsnrToleranceDb);
  }
  for (const auto& [name, o] : outputs) expectWithin(name, kNetworkTolerance);
  expectWithin("lsnr", kLsnrToleranceDb);
}

TEST_F(StreamingNetworks, ErbDecoderMatchesTheWholeSequenceRunFrameByFrame) {
  ErbDecoderNetwork net(OnnxGraph::parse(testing::testModel()->erbDecoder), config_);
  ErbDecoderNetwork::State state = net.makeState();
  std::vector<float> gains(32);
  for (int t = 0; t < kHops; ++t) {
    const auto emb = frame("emb", {1, 512}, t);
    const auto e3 = frame("e3", {64, 8}, t), e2 = frame("e2", {64, 8}, t);
    const auto e1 = frame("e1", {64, 16}, t), e0 = frame("e0", {64, 32}, t);
    net.step(emb.data(), e3.data(), e2.data(), e1.data(), e0.data(), state, gains.data());
    record("m", maxAbsDiff(gains, frame("m", {1, 32}, t)), t, kNetworkTolerance);
  }
  expectWithin("m", kNetworkTolerance);
}

TEST_F(StreamingNetworks, DfDecoderMatchesTheWholeSequenceRunFrameByFrame) {
  DfDecoderNetwork net(OnnxGraph::parse(testing::testModel()->dfDecoder), config_);
  DfDecoderNetwork::State state = net.makeState();
  std::vector<float> coefs(std::size_t(net.coefficientCount()));
  float alpha = 0;
  for (int t = 0; t < kHops; ++t) {
    const auto emb = frame("emb", {1, 512}, t);
    const auto c0 = frame("c0", {64, 96}, t);
    net.step(emb.data(), c0.data(), state, coefs.data(), &alpha);
    record("coefs", maxAbsDiff(coefs, frame("coefs", {1, 960}, t)), t, kNetworkTolerance);
    record("alpha", std::fabs(alpha - frame("df_alpha_235", {1, 1}, t)[0]), t, kNetworkTolerance);
  }
  expectWithin("coefs", kNetworkTolerance);
  expectWithin("alpha", kNetworkTolerance);
}

// Run on one frame without carried state the graphs differ from the whole-sequence run by
// up to 6 (the reason the runtime keeps state): a fresh state at hop 100 must be far off.
TEST_F(StreamingNetworks, AFreshStateMidwayDiffersFromTheCarriedOne) {
  EncoderNetwork net(OnnxGraph::parse(testing::testModel()->encoder), config_);
  EncoderNetwork::State state = net.makeState();
  EncoderNetwork::Output out = net.makeOutput();
  const int t = std::min(100, kHops - 1);
  const auto erb = frame("feat_erb", {1, 32}, t);
  const auto spec = frame("feat_spec", {2, 96}, t);
  net.step(erb.data(), spec.data(), state, out);
  EXPECT_GT(maxAbsDiff(out.e3, frame("e3", {64, 8}, t)), 0.1f);
}

}  // namespace
}  // namespace orvella::speech
