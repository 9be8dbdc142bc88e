/*
 * Unit tests for the audio manager, run on the fixture's simulated store, event loop and devices.
 * Each test launches a manager, either from an empty store or from values written there first. It
 * then checks the published values, what gets stored back, the signals, the rebuild log lines and
 * the states of the voice-isolation loader. Settings pass through the helpers as JSON text, so the
 * tests compare decoded settings rather than bytes. The loop is run until idle, or advanced in
 * time, so that deferred work such as a denoiser load or the meter tick can happen.
 */
#include "app/audio/AudioInputManager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/audio/AudioInputManagerTestFixture.h"
#include "platform/json/Json.h"

namespace orvella {
namespace {

// Adds text and JSON access to the fixture's store; stored<T> gives nullopt when the key is absent
// and otherwise whatever json::decode<T> returns for the stored text.
class AudioInputManagerTest : public AudioManagerTest {
 protected:
  // Stores the string's characters as raw bytes, the same form in which the manager's JSON
  // settings are read back by storedText.
  void storeText(const char* key, const std::string& text) { store->setData(key, Bytes(text.begin(), text.end())); }
  std::optional<std::string> storedText(const char* key) {
    auto data = store->dataForKey(key);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
  }
  template <class T>
  std::optional<T> stored(const char* key) {
    auto text = storedText(key);
    return text ? json::decode<T>(*text) : std::nullopt;
  }
};

// A denoiser that leaves the samples alone, counting how often it was loaded.
class PassThroughDenoiser final : public StreamingDenoiser {
 public:
  // Every override does nothing, so the only thing a test can observe is whether the loader's
  // instance was installed in the noise chain.
  void process(float*, std::int64_t) override {}
  void reset() override {}
  void setStrength(float) override {}
};

// An empty store gets all four chain keys written during launch with the default values, even
// though nothing was changed.
TEST_F(AudioInputManagerTest, FirstLaunchStartsFromDefaultsAndStoresAllFourChainKeys) {
  auto& m = launch();
  EXPECT_EQ(m.eq(), EQSettings{});
  EXPECT_EQ(m.noise(), NoiseSettings{});
  EXPECT_FALSE(m.compressorEnabled());
  EXPECT_EQ(m.makeupGainDB(), 0.0f);
  EXPECT_FALSE(m.sendToVirtualMic());
  // The defaults equal the first built-in of each list: Flat's zero gains with the compressor off,
  // and Off's noise settings.
  EXPECT_EQ(m.currentVoicePresetName(), "Flat");
  EXPECT_EQ(m.currentNoisePresetName(), "Off");

  EXPECT_EQ(stored<EQSettings>("eqSettings"), EQSettings{});
  EXPECT_EQ(stored<NoiseSettings>("noiseSettings"), NoiseSettings{});
  ASSERT_TRUE(store->contains("compressorEnabled"));
  EXPECT_FALSE(store->boolForKey("compressorEnabled"));
  ASSERT_TRUE(store->contains("makeupGainDB"));
  EXPECT_EQ(store->doubleForKey("makeupGainDB"), 0.0);

  // The published values the panels start from.
  EXPECT_EQ(m.levelDB(), -120.0f);
  EXPECT_EQ(m.peakDB(), -120.0f);
  // The spectrum is published as 20 bands, each starting at -66 dB, while level and peak start at
  // the -120 dB floor.
  EXPECT_EQ(m.spectrum(), std::vector<float>(20, -66.0f));
  EXPECT_EQ(m.calibrationZone(), (AudioInputManager::DecibelRange{-19.0f, -7.0f}));
  EXPECT_EQ(m.calibrationNoiseFloorDB(), 0.0f);
  EXPECT_EQ(m.aiDenoiserState(), AudioInputManager::AIDenoiserState::idle);
  EXPECT_FALSE(m.engineStatus());
  EXPECT_EQ(AudioInputManager::deliveryTargetDB, -12.0f);
}

// Every stored key is written before launch, so each getter must reflect the store rather than the
// defaults.
TEST_F(AudioInputManagerTest, RestoresEveryStoredSettingOnLaunch) {
  EQSettings eq{5, 2, 1, -1};
  NoiseSettings noise;
  noise.gateEnabled = true;
  noise.gateThresholdDB = -44;
  noise.reductionStrength = 0.85;
  noise.clickSuppressionEnabled = true;
  noise.humFilterEnabled = true;
  noise.humFrequencyHz = 60;
  storeText("eqSettings", *json::encodeValue(eq));
  storeText("noiseSettings", *json::encodeValue(noise));
  store->setBool("compressorEnabled", true);
  store->setDouble("makeupGainDB", 4.5);
  store->setBool("sendToVirtualMic", true);

  auto& m = launch();
  EXPECT_EQ(m.eq(), eq);
  EXPECT_EQ(m.noise(), noise);
  EXPECT_TRUE(m.compressorEnabled());
  EXPECT_EQ(m.makeupGainDB(), 4.5f);
  EXPECT_TRUE(m.sendToVirtualMic());
  // Gains {5, 2, 1, -1} with the compressor on are exactly the Studio Booth preset, so its name is
  // reported. The noise values match no preset because hum is at 60 Hz and click suppression is
  // on.
  EXPECT_EQ(m.currentVoicePresetName(), "Studio Booth");
  // The restored noise settings reach the running noise chain at launch, not only the manager's
  // published copy.
  EXPECT_EQ(AudioInputManagerProbe::noiseChain(m).settings(), noise);

  // What is stored afterwards is what was stored before.
  EXPECT_EQ(stored<EQSettings>("eqSettings"), eq);
  EXPECT_EQ(stored<NoiseSettings>("noiseSettings"), noise);
  EXPECT_TRUE(store->boolForKey("compressorEnabled"));
  EXPECT_EQ(store->doubleForKey("makeupGainDB"), 4.5);
}

// The equaliser form needs all four gains: this one lacks one, so launch falls back to flat and
// overwrites the stored text. The noise form fills missing fields with defaults.
TEST_F(AudioInputManagerTest, AStoredEqualiserLackingAKeyIsReplacedByAFlatOne) {
  storeText("eqSettings", R"({"depth":3,"body":1,"presence":0})");
  storeText("noiseSettings", R"({"gateEnabled":true})");
  auto& m = launch();
  EXPECT_EQ(m.eq(), EQSettings{});
  EXPECT_EQ(stored<EQSettings>("eqSettings"), EQSettings{});
  // The lenient noise form still restores what it holds.
  EXPECT_TRUE(m.noise().gateEnabled);
  // The threshold was absent from the stored text, so it keeps its default of -50.
  EXPECT_EQ(m.noise().gateThresholdDB, -50);
}

// Setting the current value again still emits the change signal exactly once and saves the whole
// chain.
TEST_F(AudioInputManagerTest, EverySetRunsItsReactionAlsoWithTheValueItHas) {
  auto& m = launch();
  struct Case {
    const char* key;
    std::function<void()> set;
    const char* signal;
  };
  const std::vector<Case> cases = {
      {"eqSettings", [&] { m.setEq(m.eq()); }, SIGNAL(eqChanged())},
      {"noiseSettings", [&] { m.setNoise(m.noise()); }, SIGNAL(noiseChanged())},
      {"compressorEnabled", [&] { m.setCompressorEnabled(m.compressorEnabled()); }, SIGNAL(compressorEnabledChanged())},
      {"makeupGainDB", [&] { m.setMakeupGainDB(m.makeupGainDB()); }, SIGNAL(makeupGainDBChanged())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // All four keys are removed before each case, so their presence afterwards proves the set
    // saved them.
    store->remove("eqSettings");
    store->remove("noiseSettings");
    store->remove("compressorEnabled");
    store->remove("makeupGainDB");
    QSignalSpy spy(&m, c.signal);
    c.set();
    EXPECT_EQ(spy.count(), 1);
    // The reaction saves the whole chain.
    EXPECT_TRUE(store->contains("eqSettings"));
    EXPECT_TRUE(store->contains("noiseSettings"));
    EXPECT_TRUE(store->contains("compressorEnabled"));
    EXPECT_TRUE(store->contains("makeupGainDB"));
  }
}

TEST_F(AudioInputManagerTest, SendingToTheVirtualMicIsStoredAndRebuildsOnEverySet) {
  auto& m = launch();
  // Counting only the new log lines makes the check independent of how many rebuilds launch
  // performed.
  const auto before = logLinesStartingWith("rebuildEngine: ").size();
  m.setSendToVirtualMic(true);
  EXPECT_TRUE(store->boolForKey("sendToVirtualMic"));
  m.setSendToVirtualMic(true);
  m.setMonitorEnabled(false);
  const auto lines = logLinesStartingWith("rebuildEngine: ");
  // Three more rebuilds: the first send, the repeated send with an unchanged value, and the
  // monitor switch.
  EXPECT_EQ(lines.size(), before + 3);
  EXPECT_EQ(lines.back(), "rebuildEngine: shouldRun=false panel=false send=true vmInstalled=false device=nil(-)");
}

// With a default input device, launch logs the same evaluation twice. With the panel hidden and
// nothing sent, shouldRun is false and no processing engine exists.
TEST_F(AudioInputManagerTest, LaunchWithAChosenDeviceEvaluatesTheEngineTwice) {
  auto mic = addMic("Desk Mic");
  sim.makeDefault(mic, kAudioObjectPropertyScopeInput);
  launch();
  const std::string expected =
      "rebuildEngine: shouldRun=false panel=false send=false vmInstalled=false device=Desk Mic(" +
      std::to_string(mic->objectID()) + ")";
  EXPECT_EQ(logLinesStartingWith("rebuildEngine: "), (std::vector<std::string>{expected, expected}));
  EXPECT_FALSE(processEngine());
}

TEST_F(AudioInputManagerTest, LaunchAsksForTheMicrophoneOnlyWhenNeverAsked) {
  // With the status not yet determined, launch asks, and the simulated refusal turns the status to
  // denied.
  CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::notDetermined);
  CaptureAuthorization::setSimulatedAnswer(false);
  launch();
  EXPECT_EQ(CaptureAuthorization::status(), CaptureAuthorizationStatus::denied);
  // The answer is not used at launch; the engine build reads the status.
  loop.runUntilIdle();
  EXPECT_FALSE(manager->micPermissionDenied());
}

// A stored isolation switch starts a load during launch with the stored strength, 0.6. The state
// reads loading until the loop runs the loader, then ready once it returns a denoiser.
TEST_F(AudioInputManagerTest, StoredVoiceIsolationStartsLoadingAtLaunch) {
  NoiseSettings noise;
  noise.aiDenoiseEnabled = true;
  noise.reductionStrength = 0.6;
  storeText("noiseSettings", *json::encodeValue(noise));
  std::vector<float> loads;
  auto& m = launch([&](float strength) -> std::shared_ptr<StreamingDenoiser> {
    loads.push_back(strength);
    return std::make_shared<PassThroughDenoiser>();
  });
  EXPECT_EQ(m.aiDenoiserState(), AudioInputManager::AIDenoiserState::loading);
  loop.runUntilIdle();
  EXPECT_EQ(loads, std::vector<float>{0.6f});
  EXPECT_EQ(m.aiDenoiserState(), AudioInputManager::AIDenoiserState::ready);
  EXPECT_TRUE(AudioInputManagerProbe::noiseChain(m).aiDenoiser());
  EXPECT_EQ(logLinesStartingWith("AI denoise: "),
            std::vector<std::string>{"AI denoise: DeepFilterNet ready (frame 480 @ 48 kHz)"});
}

// A loader that returns nullptr counts as a failed load.
TEST_F(AudioInputManagerTest, AFailedVoiceIsolationLoadIsRetriedOnlyAfterSwitchingItOffAndOn) {
  int loads = 0;
  auto& m = launch([&](float) -> std::shared_ptr<StreamingDenoiser> {
    ++loads;
    return nullptr;
  });
  NoiseSettings on;
  on.aiDenoiseEnabled = true;
  m.setNoise(on);
  // The second identical set arrives while the first load is pending and starts no second one.
  m.setNoise(on);  // a load already runs
  loop.runUntilIdle();
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(m.aiDenoiserState(), AudioInputManager::AIDenoiserState::failed);
  EXPECT_EQ(logLinesStartingWith("AI denoise: "),
            std::vector<std::string>{"AI denoise: model failed to load — classical reduction stays active"});

  // While the state is failed, a change that keeps isolation on does not start another load.
  on.gateEnabled = true;  // another change with isolation still on
  m.setNoise(on);
  loop.runUntilIdle();
  EXPECT_EQ(loads, 1);

  NoiseSettings off = on;
  off.aiDenoiseEnabled = false;
  m.setNoise(off);
  // Switching isolation off and on again is what starts the second load, and the state returns to
  // loading at once.
  m.setNoise(on);
  EXPECT_EQ(m.aiDenoiserState(), AudioInputManager::AIDenoiserState::loading);
  loop.runUntilIdle();
  EXPECT_EQ(loads, 2);
}

// The destructor flag shows the returned denoiser was destroyed. The manager is reset before the
// loop lets the load finish, so nothing is left to install it into.
TEST_F(AudioInputManagerTest, ALoadThatEndsAfterTheManagerWentAwayInstallsNothing) {
  bool released = false;
  struct Tracked final : StreamingDenoiser {
    explicit Tracked(bool& flag) : released(flag) {}
    ~Tracked() override { released = true; }
    void process(float*, std::int64_t) override {}
    void reset() override {}
    void setStrength(float) override {}
    bool& released;
  };
  NoiseSettings on;
  on.aiDenoiseEnabled = true;
  storeText("noiseSettings", *json::encodeValue(on));
  launch([&](float) -> std::shared_ptr<StreamingDenoiser> { return std::make_shared<Tracked>(released); });
  manager.reset();
  loop.runUntilIdle();
  EXPECT_TRUE(released);
}

// The recent peak is the highest of the three peak readings, -6 dB. The tick resets it to -120 dB
// somewhere after 0.69 s and by 0.71 s, with no engine running.
TEST_F(AudioInputManagerTest, TheTickResetsTheRecentPeakEvenWhileTheEngineIsStopped) {
  auto& m = launch();
  AudioInputManagerProbe::meterReading(m, -30, -20, std::nullopt);
  AudioInputManagerProbe::meterReading(m, -10, -6, std::nullopt);
  AudioInputManagerProbe::meterReading(m, -40, -30, std::nullopt);
  EXPECT_EQ(AudioInputManagerProbe::recentPeak(m), -6.0f);
  loop.advanceSeconds(0.69);
  EXPECT_EQ(AudioInputManagerProbe::recentPeak(m), -6.0f);
  loop.advanceSeconds(0.02);
  EXPECT_EQ(AudioInputManagerProbe::recentPeak(m), -120.0f);
}

}  // namespace
}  // namespace orvella
