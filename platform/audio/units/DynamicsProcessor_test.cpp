/*
 * Drives the compressor with constant-level stereo input, so the detector's level is exact and
 * each frame's applied gain is output ÷ input. It checks the settled gain against staticCurve(),
 * the attack and release against the one-pole formula, the clamping of parameters and the recovery
 * after an infinite sample. feed() appends one gain per frame, so gainsDB indices count frames
 * since the first feed() or the last clear().
 */
#include "platform/audio/units/DynamicsProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvella {
namespace {

constexpr double kRate = 48000;

double toDB(double linear) { return 20 * std::log10(linear); }

// Constant-level input (a DC value per channel) keeps the detector's level exact, so the gain is
// output ÷ input sample by sample.
struct Compressor {
  DynamicsProcessor dcmp;
  std::vector<double> gainsDB;  // applied gain of every frame, channel 0

  // The parameters set here are taken at the first process(); prepare() at 48 kHz starts the
  // applied gain at 1.
  explicit Compressor(float threshold = -18, float headroom = 6, float attack = 0.003f, float release = 0.2f, float gain = 3) {
    dcmp.setParameter(kDynamicsProcessorParam_Threshold, threshold);
    dcmp.setParameter(kDynamicsProcessorParam_HeadRoom, headroom);
    dcmp.setParameter(kDynamicsProcessorParam_AttackTime, attack);
    dcmp.setParameter(kDynamicsProcessorParam_ReleaseTime, release);
    dcmp.setParameter(kDynamicsProcessorParam_OverallGain, gain);
    dcmp.prepare(kRate, 2, 480);
  }
  // Works in blocks of at most 480 frames, the prepared maximum, and refills both buffers for each
  // block because process() works in place.
  void feed(float left, float right, int frames) {
    std::vector<float> l(480), r(480);
    for (int done = 0; done < frames; done += 480) {
      const int n = std::min(480, frames - done);
      std::fill(l.begin(), l.end(), left);
      std::fill(r.begin(), r.end(), right);
      float* channels[] = {l.data(), r.data()};
      dcmp.process(channels, 2, static_cast<std::uint32_t>(n));
      for (int i = 0; i < n; ++i) {
        gainsDB.push_back(toDB(l[i] / left));
        EXPECT_NEAR(r[i] / right, l[i] / left, 1e-6) << "linked channels";
      }
    }
  }
};

TEST(DynamicsProcessor, SteadyLevelsFollowTheStaticCurve) {
  struct Case {
    float threshold, headroom, gain, inputDB;
  } cases[] = {
      {-18, 6, 3, -30}, {-18, 6, 3, -18}, {-18, 6, 3, -12}, {-18, 6, 3, -6}, {-18, 6, 3, 0},
      {-20, 5, 0, -10}, {-40, 20, -6, -3}, {0, 0.1f, 0, 6},
  };
  for (const auto& c : cases) {
    Compressor run(c.threshold, c.headroom, 0.001f, 0.05f, c.gain);
    // The right channel runs 6 dB below the left, so the left sets the peak and an equal ratio on
    // both channels shows one linked gain.
    run.feed(static_cast<float>(std::pow(10.0, c.inputDB / 20)), 0.5f * static_cast<float>(std::pow(10.0, c.inputDB / 20)),
             48000);
    // The expected gain in dB is out(x) − x + G; for T −18, H 6, G 3 at x = 0: −18 + 6·(1 − e^−3)
    // = −12.30, so the gain is −12.30 + 3 = −9.30 dB.
    const double expected = DynamicsProcessor::staticCurve(c.inputDB, c.threshold, c.headroom) - c.inputDB + c.gain;
    EXPECT_NEAR(run.gainsDB.back(), expected, 0.001) << c.threshold << "/" << c.headroom << " at " << c.inputDB;
    const double outputPeak = c.inputDB + run.gainsDB.back() - c.gain;
    EXPECT_LE(outputPeak, c.threshold + c.headroom + 1e-6);  // never above threshold + headroom
  }
  EXPECT_DOUBLE_EQ(DynamicsProcessor::staticCurve(-18, -18, 6), -18);
  EXPECT_NEAR(DynamicsProcessor::staticCurve(100, -18, 6), -12, 1e-6);
}

TEST(DynamicsProcessor, AttackAndReleaseReachSixtyThreePercentAfterTheirTimes) {
  Compressor run;  // threshold −18, headroom 6, attack 3 ms, release 200 ms, gain +3
  run.feed(1.0f, 1.0f, 48000);  // 0 dBFS from silence
  // The wanted factor at 0 dBFS: −12.3 dB. The applied factor moves from 1 towards it.
  const double wanted = std::pow(10.0, (DynamicsProcessor::staticCurve(0, -18, 6) - 0) / 20);
  const auto afterDB = [&](double fraction) { return toDB(1 + (wanted - 1) * fraction) + 3; };
  const double attack = 0.003 * kRate;  // 144 frames
  // The gain is updated before a frame is scaled, so frame n has taken n + 1 steps; after 144
  // steps of α = e^(−1/144) the remaining distance is α^144 = e^−1, which is why the index is 143.
  EXPECT_NEAR(run.gainsDB[static_cast<std::size_t>(attack) - 1], afterDB(1 - std::exp(-1.0)), 0.01);
  EXPECT_NEAR(run.gainsDB[static_cast<std::size_t>(5 * attack) - 1], afterDB(1 - std::exp(-5.0)), 0.01);
  EXPECT_NEAR(run.gainsDB.back(), afterDB(1), 1e-5);

  // Down to −40 dBFS, below the threshold: the reduction recedes with the release time.
  run.gainsDB.clear();
  // −40 dBFS is below the −18 dB threshold, so the wanted factor is 1 and the release coefficient
  // applies: e^−1 of the reduction is left after 9600 frames and e^−5 after 48000.
  run.feed(0.01f, 0.01f, 48000);
  const double release = 0.2 * kRate;  // 9600 frames
  EXPECT_NEAR(run.gainsDB[static_cast<std::size_t>(release) - 1], afterDB(std::exp(-1.0)), 0.01);
  EXPECT_NEAR(run.gainsDB.back(), afterDB(std::exp(-5.0)), 0.01);
  run.gainsDB.clear();
  run.feed(0.01f, 0.01f, 96000);
  // Once the factor is within 1e-6 of 1, follow() sets it to exactly 1, leaving G alone.
  EXPECT_NEAR(run.gainsDB.back(), 3.0, 1e-5);  // fully released: only G
}

TEST(DynamicsProcessor, KeepsItsParametersInRange) {
  DynamicsProcessor dcmp;
  float value = 0;
  struct Case {
    AudioUnitParameterID id;
    float defaultValue, written, kept;
  } cases[] = {
      {kDynamicsProcessorParam_Threshold, -20, -90, -40},   {kDynamicsProcessorParam_HeadRoom, 5, 0, 0.1f},
      {kDynamicsProcessorParam_AttackTime, 0.001f, 1, 0.2f}, {kDynamicsProcessorParam_ReleaseTime, 0.05f, 0.5f, 0.5f},
      {kDynamicsProcessorParam_OverallGain, 0, 50, 40},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(dcmp.getParameter(c.id, value), noErr);
    EXPECT_FLOAT_EQ(value, c.defaultValue);
    EXPECT_EQ(dcmp.setParameter(c.id, c.written), noErr);
    dcmp.getParameter(c.id, value);
    EXPECT_FLOAT_EQ(value, c.kept);
  }
  // Id 2 lies between the defined ids and is rejected; NaN is rejected before any store instead of
  // being clamped.
  EXPECT_EQ(dcmp.setParameter(2, 1), kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(dcmp.setParameter(kDynamicsProcessorParam_Threshold, NAN), kAudioUnitErr_InvalidParameter);
}

TEST(DynamicsProcessor, AnInfiniteSampleDoesNotSilenceItForGood) {
  Compressor run;
  float left = std::numeric_limits<float>::infinity(), right = 1;
  float* channels[] = {&left, &right};
  // wantedGain() caps the infinite peak at 1e6, so the applied factor stays finite and above zero,
  // and ten release times later the gain is back at G.
  run.dcmp.process(channels, 2, 1);
  run.feed(0.01f, 0.01f, 96000);
  EXPECT_NEAR(run.gainsDB.back(), 3.0, 0.01);
}

}  // namespace
}  // namespace orvella
