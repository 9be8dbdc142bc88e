/*
 * Tests AIDenoiserLoader's states on a deterministic loop, with an injected factory that records
 * each requested strength and whether it ran on the user-initiated global queue, then returns a
 * CountingDenoiser, or null when fail_ is set. CountingDenoiser keeps a live-instance count, so a
 * test can tell whether a built denoiser was released. Log output goes to a per-process temporary
 * file and is read back without its time prefix. Each test calls ensure, drains the loop with
 * runUntilIdle, then checks the state, the reported transitions, the chain's installed denoiser
 * and the log.
 */
#include "app/audio/AIDenoiserLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/shell/DebugLog.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

class CountingDenoiser : public StreamingDenoiser {
 public:
  // alive_ counts instances not yet destroyed, so the pointed-to int must outlive every instance.
  explicit CountingDenoiser(int* alive) : alive_(alive) { ++*alive_; }
  ~CountingDenoiser() override { --*alive_; }
  void process(float*, std::int64_t) override {}
  void reset() override {}
  void setStrength(float) override {}

 private:
  int* alive_;
};

class AIDenoiserLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart; removing the file first drops anything
    // left from an earlier run.
    logPath_ = fs::temp_directory_path() / ("orvella-aidenoise-" + std::to_string(::getpid()) + ".log");
    fs::remove(logPath_);
    DebugLog::setPathForTesting(logPath_.string());
  }
  void TearDown() override {
    DebugLog::flush();
    fs::remove(logPath_);
  }

  // A loader whose factory records its calls and builds a denoiser unless `fail` is set.
  std::unique_ptr<AIDenoiserLoader> makeLoader() {
    return std::make_unique<AIDenoiserLoader>(
        chain_, [this](AIDenoiserState s) { states_.push_back(s); },
        [this](float strength) -> std::shared_ptr<StreamingDenoiser> {
          strengths_.push_back(strength);
          // Recorded so a test can check the build ran on the loading queue and not inside ensure.
          onLoadingQueue_ = rt::DispatchQueue::global(rt::QoS::userInitiated).isCurrent();
          if (fail_) return nullptr;
          return std::make_shared<CountingDenoiser>(&alive_);
        });
  }
  static NoiseSettings voiceIsolation(bool on, double strength = 0.6) {
    NoiseSettings s;
    s.aiDenoiseEnabled = on;
    s.reductionStrength = strength;
    return s;
  }
  std::vector<std::string> logLines() {
    DebugLog::flush();
    std::ifstream in(logPath_);
    std::vector<std::string> lines;
    // Drops everything up to the first space; a line with no space gives npos + 1, which wraps to
    // 0 and keeps the whole line.
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(' ') + 1));  // without the time
    return lines;
  }

  rt::DeterministicLoop loop_;
  NoiseChain chain_;
  std::vector<AIDenoiserState> states_;
  std::vector<float> strengths_;
  bool onLoadingQueue_ = false;
  bool fail_ = false;
  int alive_ = 0;
  fs::path logPath_;
};

using S = AIDenoiserState;

TEST_F(AIDenoiserLoaderTest, SwitchingOnLoadsInTheBackgroundAndInstallsTheDenoiser) {
  auto loader = makeLoader();
  loader->ensure(voiceIsolation(true, 0.6), true);
  EXPECT_EQ(loader->state(), S::loading);
  EXPECT_EQ(chain_.aiDenoiser(), nullptr) << "nothing is built inside the call";
  loop_.runUntilIdle();
  EXPECT_TRUE(onLoadingQueue_);
  // The factory receives the strength as a float, so the stored 0.6 arrives as 0.6f.
  EXPECT_EQ(strengths_, std::vector<float>{0.6f});
  EXPECT_EQ(loader->state(), S::ready);
  EXPECT_EQ(states_, (std::vector<S>{S::loading, S::ready}));
  EXPECT_NE(chain_.aiDenoiser(), nullptr);
  EXPECT_EQ(logLines(), std::vector<std::string>{"AI denoise: DeepFilterNet ready (frame 480 @ 48 kHz)"});
}

TEST_F(AIDenoiserLoaderTest, StartsNothingWhenOffLoadingOrReady) {
  auto loader = makeLoader();
  loader->ensure(voiceIsolation(false), false);
  loop_.runUntilIdle();
  EXPECT_EQ(loader->state(), S::idle);
  loader->ensure(voiceIsolation(true), true);
  loader->ensure(voiceIsolation(true), true);  // switched on twice quickly
  loop_.runUntilIdle();
  // The second ensure came while the first load was still pending, so only one build ran.
  EXPECT_EQ(strengths_.size(), 1u);
  loader->ensure(voiceIsolation(true), true);  // ready stays ready
  loader->ensure(voiceIsolation(false), false);  // switching off unloads nothing
  loop_.runUntilIdle();
  EXPECT_EQ(strengths_.size(), 1u);
  EXPECT_EQ(loader->state(), S::ready);
  EXPECT_NE(chain_.aiDenoiser(), nullptr);
}

TEST_F(AIDenoiserLoaderTest, AFailedLoadIsRetriedOnlyWhenVoiceIsolationIsSwitchedOnAgain) {
  fail_ = true;
  auto loader = makeLoader();
  loader->ensure(voiceIsolation(true), true);
  loop_.runUntilIdle();
  EXPECT_EQ(loader->state(), S::failed);
  EXPECT_EQ(chain_.aiDenoiser(), nullptr);
  EXPECT_EQ(logLines(), std::vector<std::string>{"AI denoise: model failed to load — classical reduction stays active"});

  // justEnabled is false here, so a failed state is not retried by a mere settings change.
  loader->ensure(voiceIsolation(true, 0.3), false);  // another settings change, still on
  loop_.runUntilIdle();
  EXPECT_EQ(strengths_.size(), 1u);
  EXPECT_EQ(loader->state(), S::failed);

  fail_ = false;
  loader->ensure(voiceIsolation(true, 0.3), true);  // off and on again
  EXPECT_EQ(loader->state(), S::loading);
  loop_.runUntilIdle();
  // The retry builds with the new strength 0.3, after the first attempt's 0.6.
  EXPECT_EQ(strengths_, (std::vector<float>{0.6f, 0.3f}));
  EXPECT_EQ(states_, (std::vector<S>{S::loading, S::failed, S::loading, S::ready}));
}

TEST_F(AIDenoiserLoaderTest, ALoaderGoneDuringTheLoadDropsTheResult) {
  auto loader = makeLoader();
  loader->ensure(voiceIsolation(true), true);
  // The loader is destroyed while its build is still queued; the build still runs, but its result
  // must be dropped without touching the chain or logging.
  loader.reset();
  loop_.runUntilIdle();
  EXPECT_EQ(strengths_.size(), 1u) << "the load itself still ran";
  EXPECT_EQ(alive_, 0) << "its denoiser was released";
  EXPECT_EQ(chain_.aiDenoiser(), nullptr);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(AIDenoiserLoaderTest, TheModelsDenoiserLoadsWhenTheBuildEmbeddedIt) {
  AIDenoiserLoader loader(chain_, nullptr);
  loader.ensure(voiceIsolation(true, 0.5), true);
  loop_.runUntilIdle();
  // The real factory's result decides the expected outcome, so this test holds whether or not the
  // build embedded a model.
  const bool embedded = AIDenoiserLoader::deepFilterDenoiser(1.0f) != nullptr;
  EXPECT_EQ(loader.state(), embedded ? S::ready : S::failed);
  EXPECT_EQ(chain_.aiDenoiser() != nullptr, embedded);
}

}  // namespace
}  // namespace orvella
