/*
 * Drives AudioInputManager against simulated devices, a simulated capture-permission state and a
 * virtual clock to check how rebuildEngine builds, orders, fails and tears down the capture
 * session and the processing graph. Each test launches the manager, opens or closes the panel to
 * trigger a rebuild, then advances the loop so the queued capture work runs. Checks read the debug
 * log, the probe's view of private members, the devices' running flags and the meters. Log and
 * status text are compared literally, so changing a message in the engine breaks these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "app/audio/AudioInputManagerTestFixture.h"
#include "platform/audio/units/DynamicsProcessor.h"

namespace orvella {
namespace {

// SetUp adds a desk mic and speakers and makes the mic the default input, so every test has a
// device that captureDeviceUID can fall back to.
class ProcessingEngineTest : public AudioManagerTest {
 protected:
  void SetUp() override {
    AudioManagerTest::SetUp();
    desk = addMic("Desk Mic");
    speakers = addSpeakers();
    sim.makeDefault(desk, kAudioObjectPropertyScopeInput);
  }
  // Rebuilds the exact rebuildEngine log line with send and virtual mic off, which no test here
  // changes.
  std::string rebuildLine(bool shouldRun, bool panel) {
    return "rebuildEngine: shouldRun=" + logBool(shouldRun) + " panel=" + logBool(panel) +
           " send=false vmInstalled=false device=Desk Mic(" + std::to_string(desk->objectID()) + ")";
  }
  std::shared_ptr<SimulatedAudioDevice> desk;
  std::shared_ptr<SimulatedAudioDevice> speakers;
};

TEST_F(ProcessingEngineTest, WithThePanelClosedARebuildOnlyLogsAndLeavesThePermissionAlone) {
  auto& m = launch();
  CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::notDetermined);
  m.rebuildEngine();
  loop.runUntilIdle();
  // The closed panel returns at the shouldRun check, before the permission switch, so no access
  // request is made and the status stays undetermined.
  EXPECT_EQ(logLines().back(), rebuildLine(false, false));
  EXPECT_EQ(CaptureAuthorization::status(), CaptureAuthorizationStatus::notDetermined);
  EXPECT_FALSE(processEngine());
  EXPECT_FALSE(AudioInputManagerProbe::captureSession(m));
  EXPECT_FALSE(desk->isRunningSomewhere());
}

TEST_F(ProcessingEngineTest, OpeningThePanelRunsTheEngineBeforeTheCaptureSession) {
  auto& m = launch();
  openPanel();
  ASSERT_TRUE(processEngine());
  EXPECT_TRUE(processEngine()->isRunning());
  EXPECT_TRUE(speakers->isRunningSomewhere());
  // The session's start is queued on the capture queue, after the engine started.
  EXPECT_FALSE(AudioInputManagerProbe::captureSession(m)->isRunning());
  // 0.2 s lets the capture queue run the queued start.
  loop.advanceSeconds(0.2);
  EXPECT_TRUE(AudioInputManagerProbe::captureSession(m)->isRunning());
  EXPECT_FALSE(m.engineStatus());
  EXPECT_FALSE(m.micPermissionDenied());

  const auto lines = logLines();
  // Gives the index of the first log line starting with prefix, or lines.size() when none does.
  auto at = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
           lines.begin();
  };
  const std::vector<std::string> order = {rebuildLine(true, true), "capture device: Desk Mic uid=Desk Mic_UID",
                                          "process engine started, isRunning=true", "capture session running=true",
                                          "capture sink firing, first buffer frames=512 buffers=2 peak=",
                                          "process tap firing, first buffer frames=2048 rms="};
  // Starts at 1: each entry must be present and must come after the one before it.
  for (std::size_t i = 1; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_LT(at(order[i]), static_cast<long>(lines.size()));
    EXPECT_LT(at(order[i - 1]), at(order[i]));
  }
  EXPECT_GT(m.levelDB(), -30.0f);  // the 440 Hz tone at −12 dBFS reaches the meters
}

TEST_F(ProcessingEngineTest, ShutDownStopsEngineAndCaptureAndNoRebuildStartsThemAgain) {
  auto& m = launch();
  openPanel();
  loop.advanceSeconds(0.2);
  ASSERT_TRUE(processEngine());
  auto session = AudioInputManagerProbe::captureSession(m);
  ASSERT_TRUE(session && session->isRunning());
  const auto logged = logLines().size();

  m.shutDown();
  EXPECT_FALSE(processEngine());
  EXPECT_FALSE(AudioInputManagerProbe::captureSession(m));
  EXPECT_FALSE(session->isRunning()) << "the capture queue ran dry before shutDown() returned";
  EXPECT_FALSE(speakers->isRunningSomewhere());
  // Either the panel flag or an explicit rebuild would normally build; shutDown_ makes
  // rebuildEngine return before it logs anything.
  m.setPanelVisible(true);
  m.rebuildEngine();
  loop.advanceSeconds(1);
  EXPECT_FALSE(processEngine());
  EXPECT_FALSE(desk->isRunningSomewhere());
  EXPECT_EQ(logLines().size(), logged) << "a rebuild after the shutdown does nothing, not even log";
}

TEST_F(ProcessingEngineTest, PermissionUndeterminedAsksAndRebuildsWhenGranted) {
  for (bool grants : {true, false}) {
    SCOPED_TRACE(grants ? "granted" : "refused");
    // Reset each round so launch builds a fresh manager, which launches while authorized and only
    // then faces an undetermined status.
    manager.reset();
    CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::authorized);
    auto& m = launch();
    CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::notDetermined);
    CaptureAuthorization::setSimulatedAnswer(grants);
    openPanel();
    EXPECT_FALSE(processEngine());  // nothing is built while the user is asked
    EXPECT_FALSE(m.engineStatus());
    // Runs the simulated answer and the main-queue hop that sets the flag and, when access is
    // granted, rebuilds.
    loop.runUntilIdle();
    EXPECT_EQ(m.micPermissionDenied(), !grants);
    EXPECT_EQ(processEngine() != nullptr, grants);
    EXPECT_FALSE(m.engineStatus());  // a refusal shows nothing until the next rebuild
    if (!grants) {
      m.rebuildEngine();
      EXPECT_EQ(m.engineStatus(), "Microphone access denied — enable it in System Settings → Privacy & Security.");
    }
  }
}

TEST_F(ProcessingEngineTest, DeniedOrRestrictedPermissionShowsTheDeniedText) {
  auto& m = launch();
  // openPanel reruns the rebuild for each status on the same manager.
  for (auto status : {CaptureAuthorizationStatus::denied, CaptureAuthorizationStatus::restricted}) {
    CaptureAuthorization::setSimulatedStatus(status);
    openPanel();
    EXPECT_TRUE(m.micPermissionDenied());
    EXPECT_EQ(m.engineStatus(), "Microphone access denied — enable it in System Settings → Privacy & Security.");
    EXPECT_FALSE(processEngine());
  }
}

TEST_F(ProcessingEngineTest, AVanishedSelectedDeviceFallsBackToTheDefaultInput) {
  auto usb = addMic("USB Mic");
  auto& m = launch();
  m.setSelectedDeviceID(usb->objectID());
  sim.removeDevice(usb);  // the list still names it until the listener's refresh
  openPanel();
  // The selected uid no longer opens, so Desk Mic, the default input, is taken from the list.
  EXPECT_EQ(logLinesStartingWith("capture device: ").back(), "capture device: Desk Mic uid=Desk Mic_UID");
  EXPECT_FALSE(m.engineStatus());
  ASSERT_TRUE(processEngine());
  loop.advanceSeconds(0.1);
  EXPECT_TRUE(desk->isRunningSomewhere());
}

TEST_F(ProcessingEngineTest, TheVirtualMicIsNeverCapturedAsTheFallback) {
  auto usb = addMic("USB Mic");
  auto vm = addVirtualMic();
  // The default input is the virtual mic and Desk Mic is gone, so USB Mic, which is also removed
  // from the hardware below, is the only entry left to try.
  sim.makeDefault(vm, kAudioObjectPropertyScopeInput);
  sim.removeDevice(desk);
  auto& m = launch();
  m.setSelectedDeviceID(usb->objectID());
  sim.removeDevice(usb);
  openPanel();
  // Neither the selection nor the default input can be captured, and the list's first entry is gone.
  EXPECT_EQ(m.engineStatus(), "Couldn't open the selected mic for capture. Try another device.");
  // The log names the selected device's uid, not the fallback's.
  EXPECT_EQ(logLinesStartingWith("no AVCaptureDevice for uid ").back(), "no AVCaptureDevice for uid USB Mic_UID");
  EXPECT_FALSE(processEngine());
  loop.advanceSeconds(0.1);
  EXPECT_FALSE(vm->isRunningSomewhere());
}

TEST_F(ProcessingEngineTest, ACaptureSessionThatRefusesTheInputOrTheOutputSaysSoAndStartsNothing) {
  struct Case {
    CaptureSession::SimulatedRefusals refusals;
    const char* status;
  };
  // The first refusal flag gives the generic capture text and the second gives the output text,
  // matching the two early returns in rebuildEngine.
  const Case cases[] = {
      {{true, false}, "Couldn't open the selected mic for capture. Try another device."},
      {{false, true}, "Couldn't attach audio capture output."},
  };
  auto& m = launch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CaptureSession::setSimulatedRefusals(c.refusals);
    openPanel();
    // Cleared right after the build, so closePanel and the next round run without refusals.
    CaptureSession::setSimulatedRefusals({});
    EXPECT_EQ(m.engineStatus(), c.status);
    EXPECT_EQ(logLinesStartingWith("capture device: ").back(), "capture device: Desk Mic uid=Desk Mic_UID");
    EXPECT_FALSE(processEngine());
    EXPECT_FALSE(AudioInputManagerProbe::captureSession(m));
    loop.advanceSeconds(0.1);
    EXPECT_FALSE(desk->isRunningSomewhere());
    closePanel();
  }
  // Nothing stays broken: the next rebuild captures and clears the status.
  openPanel();
  EXPECT_FALSE(m.engineStatus());
  EXPECT_TRUE(processEngine());
}

TEST_F(ProcessingEngineTest, AnEngineThatFailsToStartLeavesTheMetersDownAndNoSession) {
  auto& m = launch();
  // The speakers refuse to start their I/O, so the engine's start fails.
  speakers->setIOStartError(kAudioHardwareNotRunningError);
  openPanel();
  ASSERT_TRUE(m.engineStatus());
  EXPECT_EQ(m.engineStatus()->rfind("Audio engine failed to start: ", 0), 0u) << *m.engineStatus();
  EXPECT_EQ(logLinesStartingWith("engine start FAILED: ").size(), 1u);
  EXPECT_FALSE(processEngine());
  EXPECT_FALSE(AudioInputManagerProbe::captureSession(m));
  loop.advanceSeconds(0.5);
  EXPECT_FALSE(desk->isRunningSomewhere());
  // The session start is queued only after a successful engine start, so no running line is ever
  // logged.
  EXPECT_TRUE(logLinesStartingWith("capture session running=").empty());
  EXPECT_EQ(m.levelDB(), -120.0f);
  EXPECT_EQ(m.peakDB(), -120.0f);
}

TEST_F(ProcessingEngineTest, TwoRebuildsInARowStopAndStartTheCaptureSessionOncePerRebuildInQueueOrder) {
  auto& m = launch();
  openPanel();
  auto first = AudioInputManagerProbe::captureSession(m);
  // The second rebuild queues the first session's stop behind its still-pending start, then queues
  // the second start.
  m.rebuildEngine();
  auto second = AudioInputManagerProbe::captureSession(m);
  ASSERT_NE(first, second);
  EXPECT_FALSE(first->isRunning());
  EXPECT_FALSE(second->isRunning());
  loop.runUntilIdle();
  // Queue order: start first, stop first, start second.
  EXPECT_FALSE(first->isRunning());
  EXPECT_TRUE(second->isRunning());
  EXPECT_EQ(logLinesStartingWith("capture session running="),
            (std::vector<std::string>{"capture session running=true", "capture session running=true"}));

  // One session feeds the ring: one second of capture is one second of frames.
  auto& ring = AudioInputManagerProbe::ring(m);
  loop.advanceSeconds(0.5);
  const auto before = ring.writeIndex();
  loop.advanceSeconds(1.0);
  // At 48000 frames per second, with one 512-frame capture buffer as tolerance. Two sessions
  // writing the ring would roughly double the count.
  EXPECT_NEAR(static_cast<double>(ring.writeIndex() - before), 48000.0, 512.0);
}

TEST_F(ProcessingEngineTest, TheGraphCarriesTheSettingsInForceAndFollowsTheirChanges) {
  auto& m = launch();
  // Set before the panel opens, so the build has to read them from the stored settings.
  m.setEq({5, 2, 1, -1});
  m.setMakeupGainDB(4.5f);
  m.setCompressorEnabled(true);
  NoiseSettings noise;
  noise.humFilterEnabled = true;
  noise.humFrequencyHz = 60;
  m.setNoise(noise);
  openPanel();

  auto* eq = AudioInputManagerProbe::equaliser(m);
  ASSERT_TRUE(eq);
  ASSERT_EQ(eq->numberOfBands(), 4u);
  const EQFilterType types[] = {EQFilterType::lowShelf, EQFilterType::parametric, EQFilterType::parametric,
                                EQFilterType::highShelf};
  const float frequencies[] = {120, 250, 3500, 10000};
  const float gains[] = {5, 2, 1, -1};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(eq->band(i).filterType(), types[i]);
    EXPECT_EQ(eq->band(i).frequency(), frequencies[i]);
    EXPECT_EQ(eq->band(i).gain(), gains[i]);
    EXPECT_FALSE(eq->band(i).bypass());
  }
  EXPECT_EQ(eq->band(1).bandwidth(), 1.0f);
  EXPECT_EQ(eq->band(2).bandwidth(), 1.0f);
  EXPECT_EQ(eq->globalGain(), 4.5f);

  auto* compressor = AudioInputManagerProbe::compressor(m);
  ASSERT_TRUE(compressor);
  EXPECT_FALSE(compressor->bypass());
  // These must match the values makeDynamicsNode sets; a value the unit refused would read back as
  // its default and fail here.
  const std::pair<AudioUnitParameterID, float> parameters[] = {
      {kDynamicsProcessorParam_Threshold, -18}, {kDynamicsProcessorParam_HeadRoom, 6},
      {kDynamicsProcessorParam_AttackTime, 0.003f}, {kDynamicsProcessorParam_ReleaseTime, 0.2f},
      {kDynamicsProcessorParam_OverallGain, 3}};
  for (auto [id, value] : parameters) {
    float v = 0;
    EXPECT_EQ(compressor->getParameter(id, kAudioUnitScope_Global, 0, v), noErr);
    EXPECT_EQ(v, value) << "parameter " << id;
  }

  // The running engine's nodes follow the settings.
  m.setEq({-3, -2, 3, 4});
  EXPECT_EQ(eq->band(0).gain(), -3.0f);
  EXPECT_EQ(eq->band(3).gain(), 4.0f);
  m.setMakeupGainDB(-2);
  EXPECT_EQ(eq->globalGain(), -2.0f);
  m.setCompressorEnabled(false);
  EXPECT_TRUE(compressor->bypass());
}

TEST_F(ProcessingEngineTest, TheHumFilterIsWhollyOnOrOffWithNotchesAtTheHarmonics) {
  auto& m = launch();
  openPanel();
  auto* hum = AudioInputManagerProbe::humFilter(m);
  ASSERT_TRUE(hum);
  ASSERT_EQ(hum->numberOfBands(), 7u);
  struct Case {
    bool enabled;
    double base;
  };
  // Off must bypass the high-pass as well, not only the notches.
  for (const Case c : {Case{true, 60}, Case{false, 60}, Case{true, 50}}) {
    SCOPED_TRACE(std::to_string(c.base) + (c.enabled ? " on" : " off"));
    NoiseSettings noise;
    noise.humFilterEnabled = c.enabled;
    noise.humFrequencyHz = c.base;
    m.setNoise(noise);  // applied to the running node
    EXPECT_EQ(hum->band(0).filterType(), EQFilterType::highPass);
    EXPECT_EQ(hum->band(0).frequency(), 70.0f);
    for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(hum->band(k).bypass(), !c.enabled) << "band " << k;
    for (std::size_t k = 1; k <= 6; ++k) {
      EXPECT_EQ(hum->band(k).filterType(), EQFilterType::bandStop);
      // For a 60 Hz base the notches sit at 60, 120 … 360 Hz.
      EXPECT_EQ(hum->band(k).frequency(), static_cast<float>(k * c.base));
      EXPECT_EQ(hum->band(k).bandwidth(), 0.25f);
    }
  }
}

// What the hum filter does to a tone: measured behind it against the same tone with the filter
// off, so everything before it cancels out.
TEST_F(ProcessingEngineTest, TheHumFilterNotchesTheHarmonicsAndPassesWhatLiesBetween) {
  auto& m = launch();
  openPanel();
  auto* hum = AudioInputManagerProbe::humFilter(m);
  ASSERT_TRUE(hum);
  // The tap sums the squared left-channel samples and counts frames, so the level is the mean
  // power in dB.
  auto sum = std::make_shared<std::pair<double, std::size_t>>();  // squares and samples, on the loop's thread
  ASSERT_TRUE(hum->installTap(0, 1024, std::nullopt, [sum](const AudioPCMBuffer& b, const AudioTimeStamp&) {
    const float* left = b.floatChannelData()[0];
    for (std::uint32_t i = 0; i < b.frameLength(); ++i) sum->first += double(left[i]) * left[i];
    sum->second += b.frameLength();
  }));
  auto levelDB = [&](double base, bool enabled, double frequency) {
    NoiseSettings noise;
    noise.humFilterEnabled = enabled;
    noise.humFrequencyHz = base;
    m.setNoise(noise);
    desk->setSource(tone(frequency, 0.25));
    loop.advanceSeconds(0.25);  // past the filters' and the chain's settling
    *sum = {};
    loop.advanceSeconds(0.3);
    // The max with 1 avoids a division by zero if no buffer arrived.
    return 10 * std::log10(sum->first / double(std::max<std::size_t>(sum->second, 1)));
  };
  // Harmonics are notched deep. Between them the tone keeps the level the cascade gives it: a
  // Butterworth high-pass at 70 Hz and six notches 0.25 octave wide at the harmonics, worked out
  // from their transfer functions (a wider notch or one off its harmonic moves these by decibels).
  struct Case {
    double base, frequency;
    std::optional<double> expectedDB;  // none: a harmonic
  };
  const Case cases[] = {
      {50, 100, {}},       {50, 150, {}},       {50, 200, {}},        {50, 300, {}},        {60, 120, {}},
      {60, 240, {}},       {60, 360, {}},       {50, 125, -2.14},     {50, 175, -3.26},     {50, 225, -4.76},
      {50, 275, -6.03},    {50, 400, -0.60},    {60, 150, -1.94},     {60, 270, -4.74},     {60, 400, -2.79},
      {50, 1000, -0.03},   {60, 2000, -0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frequency << " Hz against a " << c.base << " Hz hum");
    const double change = levelDB(c.base, true, c.frequency) - levelDB(c.base, false, c.frequency);
    if (c.expectedDB) {
      EXPECT_NEAR(change, *c.expectedDB, 0.25);
    } else {
      // A harmonic must drop by more than 20 dB; between harmonics the change must stay within
      // 0.25 dB of the table.
      EXPECT_LT(change, -20.0);
    }
  }
  hum->removeTap(0);
}

TEST_F(ProcessingEngineTest, ClosingThePanelStopsEverythingAndResetsTheMeters) {
  auto& m = launch();
  openPanel();
  loop.advanceSeconds(0.5);
  ASSERT_GT(m.levelDB(), -120.0f);
  // 20 bands at -66 dB is the reset spectrum, so the meters must have moved before the panel
  // closes.
  ASSERT_NE(m.spectrum(), std::vector<float>(20, -66.0f));
  // Set by hand so that the reset of the clip flag can be seen.
  m.setClipped(true);
  auto session = AudioInputManagerProbe::captureSession(m);

  closePanel();
  EXPECT_FALSE(processEngine());
  EXPECT_EQ(m.levelDB(), -120.0f);
  EXPECT_EQ(m.peakDB(), -120.0f);
  EXPECT_FALSE(m.clipped());
  EXPECT_EQ(m.spectrum(), std::vector<float>(20, -66.0f));
  loop.runUntilIdle();
  EXPECT_FALSE(session->isRunning());
  EXPECT_FALSE(desk->isRunningSomewhere());
  EXPECT_FALSE(speakers->isRunningSomewhere());
  // No late tap reading raises the meters again.
  loop.advanceSeconds(0.5);
  EXPECT_EQ(m.levelDB(), -120.0f);
}

TEST_F(ProcessingEngineTest, EveryBuildLogsItsFirstCaptureAndTapBuffersOnce) {
  launch();
  openPanel();
  loop.advanceSeconds(0.5);
  openPanel();
  loop.advanceSeconds(0.5);
  // Each openPanel rebuilds and re-arms the first-buffer flags, so two builds log two lines of
  // each kind.
  EXPECT_EQ(logLinesStartingWith("capture sink firing, first buffer frames=").size(), 2u);
  EXPECT_EQ(logLinesStartingWith("process tap firing, first buffer frames=").size(), 2u);
}

TEST_F(ProcessingEngineTest, IdleTheManagerKeepsNoCaptureTimerRunningAndDrainsOnlyWhileASessionRuns) {
  auto& m = launch();
  loop.runUntilIdle();
  // Asleep: the 0.7 s tick and little else, not a drain of a capture that does not run every 20 ms.
  const std::size_t idle = loop.advanceSeconds(10);
  // At most 30 events in 10 s; 20 ms drains alone would come to 500.
  EXPECT_LE(idle, 30u);
  // Positive control: with the panel open the capture is drained every 20 ms (besides the
  // devices' own cycles).
  m.setPanelVisible(true);
  m.rebuildEngine();
  loop.runUntilIdle();
  ASSERT_TRUE(processEngine());
  // At least 50 events in 1 s while the session runs, which is what 20 ms drains alone would give.
  EXPECT_GE(loop.advanceSeconds(1), 50u);
  m.setPanelVisible(false);
  m.rebuildEngine();
  loop.runUntilIdle();
  EXPECT_LE(loop.advanceSeconds(10), 30u) << "asleep again once the engine stopped";
}

}  // namespace
}  // namespace orvella
