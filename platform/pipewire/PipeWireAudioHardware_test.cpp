// The PipeWire provider against a real session: the device list follows sinks and sources made
// and removed by PipeWire's own tools, defaults follow the session's metadata (also in a session
// whose metadata stopped passing changes on), volumes go both ways, and running somewhere follows
// the node's state; a program that ends in the middle of connecting leaves the session sound.
#include "platform/pipewire/PipeWireAudioHardware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/audio/capture/CaptureDevice.h"
#include "platform/pipewire/AudioBackend.h"
#include "platform/pipewire/PipeWireProviderTest.h"
#include "platform/pipewire/PipeWireSpoiltSession.h"
#include "platform/runtime/Dispatch.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::run;
using testing::waitFor;

constexpr AudioObjectPropertyAddress kDevices{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};

// The UID of the registry's default output ("" without one).
std::string defaultOutputUIDOf(const AudioHardware& hardware) {
  std::uint32_t id = kAudioObjectUnknown;
  hardware.getPropertyData(kAudioObjectSystemObject,
                           {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0}, id);
  std::string uid;
  hardware.getPropertyData(id, {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0}, uid);
  return uid;
}

class PipeWireAudioHardwareTest : public testing::ProviderTest {
 protected:
  std::string stringProperty(AudioObjectID id, AudioObjectPropertySelector selector) const {
    std::string value;
    hardware_->getPropertyData(id, {selector, kAudioObjectPropertyScopeGlobal, 0}, value);
    return value;
  }
  std::uint32_t defaultDevice(AudioObjectPropertySelector selector) const {
    std::uint32_t id = kAudioObjectUnknown;
    hardware_->getPropertyData(kAudioObjectSystemObject, {selector, kAudioObjectPropertyScopeGlobal, 0}, id);
    return id;
  }
};

TEST_F(PipeWireAudioHardwareTest, DeviceListFollowsASinkMadeAndDestroyedWithPwCli) {
  std::atomic<int> listChanges{0};
  AudioObjectPropertyListenerID listener = 0;
  ASSERT_EQ(hardware_->addPropertyListener(kAudioObjectSystemObject, kDevices, rt::DispatchQueue("test.listener"),
                                           [&](AudioObjectID, const auto&) { ++listChanges; }, listener),
            kAudioHardwareNoError);

  createSink("orvella-test-sink", "Orvella Test Sink");
  ASSERT_TRUE(waitFor([&] { return deviceWithUID("orvella-test-sink") != kAudioObjectUnknown; }));
  const AudioObjectID id = deviceWithUID("orvella-test-sink");
  EXPECT_TRUE(listed(id));
  EXPECT_EQ(stringProperty(id, kAudioObjectPropertyName), "Orvella Test Sink");
  EXPECT_EQ(hardware_->device(id)->channelCount(kAudioObjectPropertyScopeOutput), 2u);
  EXPECT_EQ(hardware_->device(id)->channelCount(kAudioObjectPropertyScopeInput), 0u);
  EXPECT_TRUE(waitFor([&] { return listChanges.load() >= 1; }));

  const int before = listChanges.load();
  ASSERT_EQ(run({"pw-cli", "destroy", "orvella-test-sink"}).status, 0);
  forgetNode("orvella-test-sink");
  EXPECT_TRUE(waitFor([&] { return deviceWithUID("orvella-test-sink") == kAudioObjectUnknown; }));
  EXPECT_FALSE(listed(id));
  EXPECT_TRUE(waitFor([&] { return listChanges.load() > before; }));
  hardware_->removePropertyListener(listener);
}

TEST_F(PipeWireAudioHardwareTest, DeviceListFollowsAPwLoopbackPairWhileItRuns) {
  {
    Process loopback({"pw-loopback", "--capture-props=media.class=Audio/Sink node.name=orvella-loop-in "
                                     "node.description=\"Orvella Loop In\"",
                      "--playback-props=media.class=Audio/Source node.name=orvella-loop-out "
                      "node.description=\"Orvella Loop Out\""},
                     30s);
    ASSERT_TRUE(loopback.started());
    ASSERT_TRUE(waitFor([&] {
      return deviceWithUID("orvella-loop-in") != kAudioObjectUnknown &&
             deviceWithUID("orvella-loop-out") != kAudioObjectUnknown;
    }));
    const AudioObjectID sink = deviceWithUID("orvella-loop-in");
    const AudioObjectID source = deviceWithUID("orvella-loop-out");
    EXPECT_TRUE(listed(sink));
    EXPECT_TRUE(listed(source));
    EXPECT_EQ(hardware_->device(source)->channelCount(kAudioObjectPropertyScopeInput), 2u);
    // A source is a capture device; a sink is not.
    const auto inputs = CaptureDevice::audioDevices(hardware_);
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const auto& d) {
      return d.uniqueID() == "orvella-loop-out" && d.localizedName() == "Orvella Loop Out";
    }));
    EXPECT_FALSE(std::any_of(inputs.begin(), inputs.end(), [](const auto& d) { return d.uniqueID() == "orvella-loop-in"; }));
  }
  EXPECT_TRUE(waitFor([&] {
    return deviceWithUID("orvella-loop-in") == kAudioObjectUnknown &&
           deviceWithUID("orvella-loop-out") == kAudioObjectUnknown;
  }));
}

TEST_F(PipeWireAudioHardwareTest, HiddenFeederSinkIsFoundByUIDButNotListed) {
  createSink("orvella-test-hidden", "Orvella Test Hidden", PipeWireAudioHardware::kHiddenSinkMediaClass);
  ASSERT_TRUE(waitFor([&] { return deviceWithUID("orvella-test-hidden") != kAudioObjectUnknown; }));
  const AudioObjectID id = deviceWithUID("orvella-test-hidden");
  EXPECT_FALSE(listed(id));
  std::uint32_t hidden = 0;
  hardware_->getPropertyData(id, {kAudioDevicePropertyIsHidden, kAudioObjectPropertyScopeGlobal, 0}, hidden);
  EXPECT_EQ(hidden, 1u);
  // Desktop applications (through PipeWire's PulseAudio server) do not offer it either.
  const auto sinks = run({"pactl", "list", "sinks", "short"});
  EXPECT_EQ(sinks.output.find("orvella-test-hidden"), std::string::npos) << sinks.output;
  EXPECT_NE(defaultDevice(kAudioHardwarePropertyDefaultOutputDevice), id);
}

// The session's choices of default devices, made as a desktop's controls make them (pactl).
struct DefaultChoice {
  const char* mediaClass;
  const char* pactlCommand;
  AudioObjectPropertySelector selector;
  const char* first;
  const char* second;
};
// A virtual source (as a desktop's "virtual microphone" tools make one) is an input like any.
constexpr DefaultChoice kDefaultChoices[] = {
    {"Audio/Sink", "set-default-sink", kAudioHardwarePropertyDefaultOutputDevice, "orvella-test-first",
     "orvella-test-second"},
    {"Audio/Source/Virtual", "set-default-source", kAudioHardwarePropertyDefaultInputDevice, "orvella-test-mic-a",
     "orvella-test-mic-b"},
};

TEST_F(PipeWireAudioHardwareTest, DefaultOutputAndInputFollowTheSessionsChoice) {
  for (const DefaultChoice& c : kDefaultChoices) {
    SCOPED_TRACE(c.mediaClass);
    createSink(c.first, c.first, c.mediaClass);
    createSink(c.second, c.second, c.mediaClass);
    ASSERT_TRUE(waitFor([&] { return deviceWithUID(c.second) != kAudioObjectUnknown; }));
    for (const char* name : {c.second, c.first}) {
      ASSERT_EQ(run({"pactl", c.pactlCommand, name}).status, 0);
      EXPECT_TRUE(waitFor([&] { return defaultDevice(c.selector) == deviceWithUID(name); })) << name;
    }
  }
  // The input default is a source: no sink ever becomes it.
  EXPECT_NE(defaultDevice(kAudioHardwarePropertyDefaultInputDevice), deviceWithUID("orvella-test-first"));
}

// PipeWire 0.3.65 stops passing the "default" metadata's changes to its clients, for the rest of
// the session, once a client went away while its binding of the metadata still waited for the
// session manager (Scripts/pipewire-metadata-fault). These tests plant that in a session of their
// own, so that the session the other tests share stays sound.
class PipeWireOwnSessionTest : public PipeWireAudioHardwareTest {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    session_.emplace("own-session");
    ASSERT_TRUE(session_->started()) << session_->error();
    PipeWireAudioHardwareTest::SetUp();
  }
  void TearDown() override {
    PipeWireAudioHardwareTest::TearDown();
    provider_.reset();  // while its session is there
  }

  // Sets `key` in the "default" metadata; true once the metadata holds it.
  static bool setInMetadata(const std::string& key, const std::string& value) {
    return run({"pw-metadata", "-n", "default", "0", key, value}).status == 0 &&
           waitFor([&] { return testing::metadataValue(key) == value; });
  }

  std::optional<testing::OwnSession> session_;
};

TEST_F(PipeWireOwnSessionTest, DefaultOutputAndInputFollowTheChoiceAlsoAfterTheMetadataStoppedPassingChangesOn) {
  for (const DefaultChoice& c : kDefaultChoices) {
    createSink(c.first, c.first, c.mediaClass);
    createSink(c.second, c.second, c.mediaClass);
    ASSERT_NE(awaitDevice(c.second), kAudioObjectUnknown);
  }
  testing::MetadataListener listener;
  ASSERT_TRUE(listener.listening());
  ASSERT_TRUE(testing::spoilDefaultMetadata(session_->wireplumber()));
  ASSERT_TRUE(setInMetadata("orvella.test.check", "spoilt"));
  if (listener.heard("orvella.test.check", "spoilt", 500ms)) {
    GTEST_SKIP() << "this PipeWire passes the metadata's changes on after a client left in the middle of binding it";
  }
  for (const DefaultChoice& c : kDefaultChoices) {
    SCOPED_TRACE(c.mediaClass);
    for (const char* name : {c.second, c.first}) {
      ASSERT_EQ(run({"pactl", c.pactlCommand, name}).status, 0);
      EXPECT_TRUE(waitFor([&] { return defaultDevice(c.selector) == deviceWithUID(name); })) << name;
    }
  }
  // A default the session drops (a client deleting it) is dropped here too: the output is then the
  // first one listed.
  const DefaultChoice& sinks = kDefaultChoices[0];
  ASSERT_EQ(run({"pactl", sinks.pactlCommand, sinks.second}).status, 0);
  ASSERT_TRUE(waitFor([&] { return defaultDevice(sinks.selector) == deviceWithUID(sinks.second); }));
  ASSERT_EQ(run({"pw-metadata", "-n", "default", "-d", "0", "default.audio.sink"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return defaultDevice(sinks.selector) == deviceWithUID(sinks.first); }));
}

// The session manager comes back (WirePlumber restarted after a crash or an update): the defaults
// go on following the user's choice, through the "default" metadata the new one makes.
TEST_F(PipeWireOwnSessionTest, DefaultOutputAndInputFollowTheChoiceAfterTheSessionManagerCameBack) {
  for (const DefaultChoice& c : kDefaultChoices) {
    createSink(c.first, c.first, c.mediaClass);
    createSink(c.second, c.second, c.mediaClass);
    ASSERT_NE(awaitDevice(c.second), kAudioObjectUnknown);
    ASSERT_EQ(run({"pactl", c.pactlCommand, c.second}).status, 0);
    ASSERT_TRUE(waitFor([&] { return defaultDevice(c.selector) == deviceWithUID(c.second); })) << c.second;
  }
  ASSERT_TRUE(session_->restartWirePlumber());
  for (const DefaultChoice& c : kDefaultChoices) {
    SCOPED_TRACE(c.mediaClass);
    for (const char* name : {c.first, c.second}) {
      ASSERT_EQ(run({"pactl", c.pactlCommand, name}).status, 0);
      EXPECT_TRUE(waitFor([&] { return defaultDevice(c.selector) == deviceWithUID(name); })) << name;
    }
  }
}

// A provider that has synchronised has the session's defaults, also when the session manager is
// slow to answer the binding they are read through (the program picks its microphone at once).
TEST_F(PipeWireOwnSessionTest, TheDefaultsAreThereOnceTheProviderHasSynchronisedAlsoWithASlowSessionManager) {
  provider_.reset();
  createSink("orvella-test-other", "Orvella Other");  // listed first: the output without a default
  createSink("orvella-test-chosen", "Orvella Chosen");
  ASSERT_TRUE(waitFor([] { return !testing::metadataValue("default.audio.sink").empty(); }));
  ASSERT_EQ(run({"pactl", "set-default-sink", "orvella-test-chosen"}).status, 0);
  ASSERT_TRUE(waitFor([] { return testing::metadataValue("default.audio.sink").find("orvella-test-chosen") != std::string::npos; }));
  auto hardware = AudioHardware::create();
  auto defaultOutputUID = [&] { return defaultOutputUIDOf(*hardware); };
  testing::HeldSessionManager held(session_->wireplumber());
  auto provider = PipeWireAudioHardware::connect(hardware);
  ASSERT_TRUE(provider);
  bool synchronised = false;
  std::string atOnce;  // the default output the moment synchronize() returned
  std::thread synchronising([&] {
    synchronised = provider->synchronize();
    atOnce = defaultOutputUID();
  });
  std::this_thread::sleep_for(300ms);
  held.release();
  synchronising.join();
  ASSERT_TRUE(synchronised);
  EXPECT_EQ(atOnce, "orvella-test-chosen");
}

// The program ends (a quit, a restart) while the server still waits for the session manager to
// finish the program's binding of the "default" metadata: its connection lets the server finish
// before it closes, and the metadata goes on passing its changes on.
TEST_F(PipeWireOwnSessionTest, AProgramEndingWhileItsBindingAwaitsTheSessionManagerLeavesTheMetadataSound) {
  provider_.reset();
  createSink("orvella-test-late", "Orvella Late");  // announced after the metadata
  testing::MetadataListener listener;
  ASSERT_TRUE(listener.listening());
  ASSERT_TRUE(setInMetadata("orvella.test.check", "before"));
  ASSERT_TRUE(listener.heard("orvella.test.check", "before", 5s));
  {
    testing::HeldSessionManager held(session_->wireplumber());
    auto hardware = AudioHardware::create();
    auto ending = PipeWireAudioHardware::connect(hardware);
    ASSERT_TRUE(ending);
    // The registry's globals have arrived, and with them the binding of the metadata went out.
    const AudioPropertyValue late = std::string("orvella-test-late");
    ASSERT_TRUE(waitFor([&] {
      std::uint32_t id = kAudioObjectUnknown;
      hardware->getPropertyData(kAudioObjectSystemObject,
                                {kAudioHardwarePropertyTranslateUIDToDevice, kAudioObjectPropertyScopeGlobal, 0}, id, &late);
      return id != kAudioObjectUnknown;
    }));
    std::this_thread::sleep_for(100ms);
    std::thread end([&] { ending.reset(); });
    std::this_thread::sleep_for(200ms);
    held.release();
    end.join();
  }
  ASSERT_TRUE(waitFor([] { return testing::clientsWith("pipewire.sec.pid", std::to_string(::getpid())).empty(); }))
      << "the program's connection closed";
  ASSERT_TRUE(setInMetadata("orvella.test.check", "after"));
  EXPECT_TRUE(listener.heard("orvella.test.check", "after", 5s))
      << "the session's metadata no longer passes its changes on";
}

TEST_F(PipeWireAudioHardwareTest, VolumeReadsWhatDesktopControlsSetAndWritesWhatTheyShow) {
  createSink("orvella-test-volume", "Orvella Volume");
  ASSERT_TRUE(waitFor([&] { return deviceWithUID("orvella-test-volume") != kAudioObjectUnknown; }));
  const AudioObjectID id = deviceWithUID("orvella-test-volume");
  const AudioObjectPropertyAddress scalar{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0};
  ASSERT_TRUE(waitFor([&] { return hardware_->hasProperty(id, scalar); }));

  // PulseAudio's percentages are the cube root of the amplitude, as the scalar is.
  ASSERT_EQ(run({"pactl", "set-sink-volume", "orvella-test-volume", "50%"}).status, 0);
  float value = 0;
  EXPECT_TRUE(waitFor([&] {
    hardware_->getPropertyData(id, scalar, value);
    return std::abs(value - 0.5f) < 0.01f;
  })) << value;
  float decibels = 0;
  hardware_->getPropertyData(id, {kAudioDevicePropertyVolumeDecibels, kAudioObjectPropertyScopeOutput, 0}, decibels);
  EXPECT_NEAR(decibels, 60 * std::log10(0.5), 0.3);

  ASSERT_EQ(hardware_->setPropertyData(id, scalar, 0.8f), kAudioHardwareNoError);
  hardware_->getPropertyData(id, scalar, value);
  EXPECT_FLOAT_EQ(value, 0.8f);
  EXPECT_TRUE(waitFor([&] {
    return run({"pactl", "get-sink-volume", "orvella-test-volume"}).output.find("80%") != std::string::npos;
  }));

  // Channel 2 alone; the whole device reads its loudest channel.
  ASSERT_EQ(hardware_->setPropertyData(id, {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 2}, 0.4f),
            kAudioHardwareNoError);
  EXPECT_TRUE(waitFor([&] {
    const auto text = run({"pactl", "get-sink-volume", "orvella-test-volume"}).output;
    return text.find("80%") != std::string::npos && text.find("40%") != std::string::npos;
  }));
  hardware_->getPropertyData(id, scalar, value);
  EXPECT_FLOAT_EQ(value, 0.8f);
}

TEST_F(PipeWireAudioHardwareTest, RunningSomewhereFollowsAnotherClientPlaying) {
  createSink("orvella-test-running", "Orvella Running");
  ASSERT_TRUE(waitFor([&] { return deviceWithUID("orvella-test-running") != kAudioObjectUnknown; }));
  const AudioObjectID id = deviceWithUID("orvella-test-running");
  const AudioObjectPropertyAddress running{kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal, 0};
  std::atomic<int> notices{0};
  AudioObjectPropertyListenerID listener = 0;
  hardware_->addPropertyListener(id, running, rt::DispatchQueue("test.running"),
                                 [&](AudioObjectID, const auto&) { ++notices; }, listener);
  auto isRunning = [&] { return runningSomewhere(id); };
  EXPECT_FALSE(isRunning());

  const auto path = testing::writeTone("orvella-running-tone.wav", 440, 2);
  {
    Process play({"pw-play", "--target", "orvella-test-running", "-P", "{ node.dont-reconnect=true }", path.string()}, 10s);
    EXPECT_TRUE(waitFor(isRunning));
    play.interrupt();
  }
  EXPECT_TRUE(waitFor([&] { return !isRunning(); }));
  EXPECT_TRUE(waitFor([&] { return notices.load() >= 2; }));
  hardware_->removePropertyListener(listener);
  std::filesystem::remove(path);
}

TEST(AudioBackendTest, FallsBackToTheSimulatedDevicesWhenNoSessionAnswers) {
  const char* previous = std::getenv("PIPEWIRE_REMOTE");
  const std::string saved = previous ? previous : "";
  setenv("PIPEWIRE_REMOTE", "orvella-no-such-pipewire-socket", 1);
  auto hardware = AudioHardware::create();
  {
    AudioBackend backend = startAudioBackend(hardware);
    EXPECT_FALSE(backend.pipewire);
    ASSERT_TRUE(backend.simulated);
    EXPECT_EQ(backend.description.rfind("simulated (", 0), 0u) << backend.description;
    const auto microphone = CaptureDevice::defaultAudioDevice(hardware);
    ASSERT_TRUE(microphone);
    EXPECT_EQ(microphone->localizedName(), "Simulated Microphone");
  }
  if (previous) {
    setenv("PIPEWIRE_REMOTE", saved.c_str(), 1);
  } else {
    unsetenv("PIPEWIRE_REMOTE");
  }
}

TEST(AudioBackendTest, UsesPipeWireWhenASessionAnswers) {
  ORVELLA_REQUIRE_PIPEWIRE();
  auto hardware = AudioHardware::create();
  AudioBackend backend = startAudioBackend(hardware);
  ASSERT_TRUE(backend.pipewire) << backend.description;
  EXPECT_EQ(backend.description, "PipeWire");
  EXPECT_FALSE(backend.simulated);
  EXPECT_FALSE(CaptureDevice::withUniqueID("SimulatedMicrophone_UID", hardware));
}

// The session closes one of the program's connections (as when PipeWire restarts): the devices
// go, and the next rejoin publishes them again from new connections.
TEST(AudioBackendTest, RejoinsTheSessionAfterLosingIt) {
  ORVELLA_REQUIRE_PIPEWIRE();
  // Either of the backend's two connections (its devices' and their capture streams') lost.
  for (const char* lost : {"Orvella", "Orvella capture"}) {
    SCOPED_TRACE(std::string("lost: ") + lost);
    auto hardware = AudioHardware::create();
    AudioBackend backend = startAudioBackend(hardware);
    ASSERT_TRUE(backend.pipewire) << backend.description;
    EXPECT_FALSE(rejoinLostPipeWireSession(backend)) << "nothing to do while the session is there";
    // Two sinks, the default the later one: a default lost on the way would fall back to the first.
    for (const char* name : {"orvella-test-rejoin", "orvella-test-rejoin-default"}) {
      ASSERT_EQ(run({"pw-cli", "create-node", "adapter",
                     std::string("{ factory.name=support.null-audio-sink node.name=") + name +
                         " media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"})
                    .status,
                0);
    }
    auto deviceWithUID = [&](const char* uid) { return testing::deviceWithUID(*hardware, uid); };
    ASSERT_TRUE(waitFor([&] { return deviceWithUID("orvella-test-rejoin-default") != kAudioObjectUnknown; }));
    auto defaultOutputUID = [&] { return defaultOutputUIDOf(*hardware); };
    ASSERT_EQ(run({"pactl", "set-default-sink", "orvella-test-rejoin-default"}).status, 0);
    ASSERT_TRUE(waitFor([&] { return defaultOutputUID() == "orvella-test-rejoin-default"; }));

    const auto ours = testing::clientsWith("pipewire.sec.pid", std::to_string(::getpid()));
    ASSERT_EQ(ours.size(), 3u) << "the backend's connections: its devices', their capture streams', its defaults'";
    std::vector<std::string> named;
    for (const auto& c : testing::clientsWith("application.name", lost)) {
      if (std::any_of(ours.begin(), ours.end(), [&](const auto& o) { return o.serial == c.serial; })) named.push_back(c.id);
    }
    ASSERT_EQ(named.size(), 1u);
    ASSERT_EQ(run({"pw-cli", "destroy", named.front()}).status, 0);
    EXPECT_TRUE(waitFor([&] { return !backend.pipewire->isConnected(); }));
    if (std::string(lost) == "Orvella") {
      EXPECT_TRUE(waitFor([&] { return deviceWithUID("orvella-test-rejoin") == kAudioObjectUnknown; }))
          << "the lost session's devices are withdrawn";
    }

    EXPECT_TRUE(rejoinLostPipeWireSession(backend));
    EXPECT_TRUE(backend.pipewire && backend.pipewire->isConnected());
    EXPECT_NE(deviceWithUID("orvella-test-rejoin"), kAudioObjectUnknown) << "published again once rejoined";
    EXPECT_EQ(defaultOutputUID(), "orvella-test-rejoin-default") << "with the session's defaults";
    EXPECT_FALSE(rejoinLostPipeWireSession(backend));
    run({"pw-cli", "destroy", "orvella-test-rejoin"});
    run({"pw-cli", "destroy", "orvella-test-rejoin-default"});
    waitFor([&] { return deviceWithUID("orvella-test-rejoin") == kAudioObjectUnknown; });
  }
}

}  // namespace
}  // namespace orvella::pipewire
