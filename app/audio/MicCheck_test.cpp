/*
 * Drives MicCheck on a deterministic loop against simulated audio hardware with one two-channel
 * "Speakers" output. The tests stand in for the capture queue and the tap by calling appendRaw()
 * and appendProcessed() directly. Advancing the loop fires the progress timer and the playback
 * engine's rendering, so each test checks the state, the progress values and the samples the
 * speakers received. The cases cover automatic raw playback after stopping, the sample limit,
 * switching takes mid-play, repeated playback, an empty recording, calls in the wrong state and an
 * engine that fails to start.
 */
#include "app/audio/MicCheck.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/DebugLogCapture.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

class MicCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A two-channel output device, so the stereo playback format connects and both channels can be
    // read back.
    SimulatedDeviceConfig c;
    c.name = "Speakers";
    c.uid = "Speakers_UID";
    c.outputChannels = 2;
    speakers = sim.addDevice(c);
  }
  void TearDown() override {
    // The check goes first, stopping its engine and timer; the loop then runs whatever work is
    // left over.
    check.reset();
    loop.runUntilIdle();
  }

  // Feeds both takes as the capture queue and the tap would: `frames` samples of each.
  void feed(std::int64_t frames, float raw, float processed) {
    // Each take gets a constant level: raw at `raw`, processed at `processed`.
    std::vector<float> r(static_cast<std::size_t>(frames), raw), p(static_cast<std::size_t>(frames), processed);
    check->appendRaw(r.data(), frames);
    check->appendProcessed(p.data(), frames);
  }
  // Records `frames` samples of ramps: raw rising from +0, processed falling from −0 (so the
  // played take and its position can be read from any output sample).
  void recordRamps(std::int64_t frames) {
    check->record();
    std::vector<float> r(static_cast<std::size_t>(frames)), p(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      // Raw rises by 1e-5 per sample from 0.1, so 48000 samples end near 0.58. The sign shows
      // which take played, and the magnitude shows the position.
      r[i] = 0.1f + static_cast<float>(i) * 1e-5f;
      p[i] = -r[i];
    }
    check->appendRaw(r.data(), frames);
    check->appendProcessed(p.data(), frames);
  }

  rt::DeterministicLoop loop;
  std::shared_ptr<AudioHardware> hw = AudioHardware::create();
  SimulatedAudioHardware sim{hw};
  std::shared_ptr<SimulatedAudioDevice> speakers;
  testing::DebugLogCapture log{"mic-check"};
  // The check is declared last, so it is built on the simulated hardware above and destroyed
  // before it.
  std::unique_ptr<MicCheck> check = std::make_unique<MicCheck>(hw);
};

TEST_F(MicCheckTest, StoppingAfterOneSecondPlaysTheRawTakeAtOnce) {
  // The default source is processed, which stopRecording() must replace with raw.
  EXPECT_EQ(check->source(), MicCheck::Source::processed);
  check->record();
  EXPECT_EQ(check->state(), MicCheck::State::recording);
  // 100 blocks of 480 samples, one every 0.01 s, make one second at 48 kHz.
  for (int i = 0; i < 100; ++i) {
    feed(480, 0.5f, -0.5f);
    loop.advanceSeconds(0.01);
  }
  // 48000 of the 384000-sample limit gives a progress of 0.125.
  EXPECT_NEAR(check->recordProgress(), 48000.0 / 384000.0, 0.01);
  speakers->keepReceived(4800);
  // Stopping goes straight to playing, without a separate play() call.
  check->stopRecording();
  EXPECT_EQ(check->state(), MicCheck::State::playing);
  EXPECT_EQ(check->source(), MicCheck::Source::raw);
  EXPECT_EQ(MicCheck::rawValue(check->source()), "Raw");
  // Record progress resets to 0 once the recording ends.
  EXPECT_EQ(check->recordProgress(), 0.0);
  loop.advanceSeconds(0.2);
  const auto out = speakers->received();
  // The speakers kept exactly the 4800 frames asked for, well inside the 0.2 s (9600 frames)
  // played.
  ASSERT_EQ(out[0].size(), 4800u);
  EXPECT_NEAR(out[0][2400], 0.45f, 1e-4);  // the raw take at the mixer's 0.9
  EXPECT_NEAR(out[1][2400], 0.45f, 1e-4);
}

TEST_F(MicCheckTest, RecordingStopsAtTheFirstTickAtTheLimitAndNoTakeHoldsMore) {
  check->record();
  // Leaves 100 samples of room in each take, so the first tick is below the limit.
  feed(MicCheck::kSampleLimit - 100, 0.25f, 0.25f);
  loop.advanceSeconds(0.05);
  EXPECT_EQ(check->state(), MicCheck::State::recording);
  EXPECT_LT(check->recordProgress(), 1.0);
  // Offers 4096 but only 100 fit in each take; the next tick sees the limit and ends the
  // recording.
  feed(4096, 0.25f, 0.25f);
  loop.advanceSeconds(0.05);
  EXPECT_EQ(check->state(), MicCheck::State::playing);
  // Eight seconds of raw take, not a sample more.
  loop.advanceSeconds(7.9);
  // The take is 384000 samples, that is 8 s at 48 kHz. Playback has run about 7.9 s here and about
  // 8.1 s after the next advance.
  EXPECT_EQ(check->state(), MicCheck::State::playing);
  loop.advanceSeconds(0.2);
  EXPECT_EQ(check->state(), MicCheck::State::recorded);
}

TEST_F(MicCheckTest, SwitchingTheSourceDuringPlaybackContinuesAtTheSamePosition) {
  // One second of ramps, after which stopRecording() starts playing the raw take.
  recordRamps(48000);
  check->stopRecording();  // plays raw
  loop.advanceSeconds(0.3);
  // From here the speakers keep 9600 frames, and the source switch follows 0.05 s (2400 frames)
  // later.
  speakers->keepReceived(9600);
  loop.advanceSeconds(0.05);
  // Switches mid-play; render() picks the processed take at the same cursor.
  check->setSource(MicCheck::Source::processed);
  loop.advanceSeconds(0.2);
  const auto out = speakers->received()[0];
  ASSERT_EQ(out.size(), 9600u);
  std::size_t k = 0;
  while (k < out.size() && out[k] > 0) ++k;
  // The kept frames must contain both the positive raw part and the negative processed part, or
  // the switch was missed.
  ASSERT_GT(k, 0u);
  ASSERT_LT(k, out.size());
  // The processed take is the raw one negated: the magnitudes run on without a jump.
  EXPECT_NEAR(std::fabs(out[k]) - std::fabs(out[k - 1]), 0.9f * 1e-5f, 2e-6f);
}

TEST_F(MicCheckTest, AOneSecondTakePlaysForOneSecondWithProgressRisingToOne) {
  recordRamps(48000);
  check->stopRecording();
  double highest = 0;
  // Records the highest play progress published, since it drops back to 0 when playback ends.
  QObject::connect(check.get(), &MicCheck::playProgressChanged,
                   [&] { highest = std::max(highest, check->playProgress()); });
  loop.advanceSeconds(0.9);
  EXPECT_EQ(check->state(), MicCheck::State::playing);
  // About 0.9 of the one-second take has played.
  EXPECT_GT(check->playProgress(), 0.8);
  loop.advanceSeconds(0.2);
  EXPECT_EQ(check->state(), MicCheck::State::recorded);
  EXPECT_EQ(check->playProgress(), 0.0);
  // The last tick before stopping published a progress of exactly 1.
  EXPECT_EQ(highest, 1.0);
  loop.advanceSeconds(0.1);
  // Playback ended with its engine released, so the speakers are not running.
  EXPECT_FALSE(speakers->isRunningSomewhere());

  // Every playback starts from the beginning.
  check->play();
  // A second play() from recorded builds a new engine and starts from cursor 0.
  EXPECT_EQ(check->state(), MicCheck::State::playing);
  loop.advanceSeconds(0.5);
  check->stopPlayback();
  EXPECT_EQ(check->state(), MicCheck::State::recorded);
  EXPECT_EQ(check->playProgress(), 0.0);
}

TEST_F(MicCheckTest, StoppingWithoutAnySampleReturnsToIdleAndPlaysNothing) {
  check->record();
  // No sample arrives, so both takes stay empty.
  loop.advanceSeconds(0.2);
  check->stopRecording();
  EXPECT_EQ(check->state(), MicCheck::State::idle);
  loop.advanceSeconds(0.1);
  // With no take, play() was never called and no engine started.
  EXPECT_FALSE(speakers->isRunningSomewhere());
}

TEST_F(MicCheckTest, CallsOutsideTheirStatesChangeNothing) {
  // play() from idle is ignored.
  check->play();  // idle
  EXPECT_EQ(check->state(), MicCheck::State::idle);
  check->record();
  check->play();  // recording
  EXPECT_EQ(check->state(), MicCheck::State::recording);
  // 4800 samples is a 0.1 s take, which stopRecording() then plays.
  feed(4800, 0.1f, 0.1f);
  check->stopRecording();
  ASSERT_EQ(check->state(), MicCheck::State::playing);
  // record() and play() while playing are both ignored; the state stays playing.
  check->record();  // playing
  check->play();
  EXPECT_EQ(check->state(), MicCheck::State::playing);
  // Samples that arrive while not recording are dropped: the take is still 0.1 s long.
  feed(48000, 0.1f, 0.1f);
  // 0.2 s is enough to play the 0.1 s take to its end. The 48000 samples fed after stopping did
  // not lengthen it.
  loop.advanceSeconds(0.2);
  EXPECT_EQ(check->state(), MicCheck::State::recorded);
}

TEST_F(MicCheckTest, APlaybackEngineThatFailsIsLoggedAndTheCheckStaysRecorded) {
  // The speakers refuse to start, so the playback engine's start fails.
  speakers->setIOStartError(kAudioHardwareNotRunningError);
  check->record();
  feed(4800, 0.1f, 0.1f);
  check->stopRecording();
  // The failed start leaves the take recorded rather than playing.
  EXPECT_EQ(check->state(), MicCheck::State::recorded);
  // Exactly one log line, carrying the engine's error description after the prefix.
  EXPECT_EQ(log.linesStartingWith("mic check: playback engine start failed: ").size(), 1u);
}

}  // namespace
}  // namespace orvella
