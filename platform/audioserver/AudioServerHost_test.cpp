// The host with a real driver bundle (the built OrvellaMic.driver) in its plug-in folder, on the
// test's virtual clock.
#include "platform/audioserver/AudioServerHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "platform/audioserver/PlugInFolder.h"
#include "platform/bundle/TestBinaryPlist.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::audioserver {
namespace {

using namespace hal;

// The bundle around the driver's executable folder (Contents/MacOS).
const std::filesystem::path kDriverBundle = std::filesystem::path(ORVELLA_TEST_DRIVER_EXECUTABLE_DIR).parent_path().parent_path();

// Every property the helpers below read uses global scope and element 0; ids() passes its own
// scope instead.
AudioObjectPropertyAddress global(AudioObjectPropertySelector s) { return {s, kAudioObjectPropertyScopeGlobal, 0}; }

// Records what the host reports: each property notice in arrival order with its address list kept
// whole, and a count of publish-or-withdraw calls. Tests clear notices to look only at what
// follows.
struct RecordingListener : AudioServerListener {
  struct Notice {
    AudioObjectID object;
    std::vector<AudioObjectPropertyAddress> addresses;
    friend bool operator==(const Notice&, const Notice&) = default;
  };
  std::vector<Notice> notices;
  int objectsChanged = 0;

  void objectPropertiesChanged(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& a) override {
    notices.push_back({object, a});
  }
  void publishedObjectsChanged() override { ++objectsChanged; }
  // True if any recorded notice for this object lists the selector, in any scope and at any
  // position in its address list.
  bool saw(AudioObjectID object, AudioObjectPropertySelector selector) const {
    return std::any_of(notices.begin(), notices.end(), [&](const Notice& n) {
      return n.object == object && std::any_of(n.addresses.begin(), n.addresses.end(),
                                               [&](const auto& a) { return a.mSelector == selector; });
    });
  }
};

// Each test gets its own copy of the built driver bundle, a host that loads it in SetUp, and ids
// handed out from 500 upward in the order the host asks for them.
class AudioServerHostTest : public ::testing::Test {
 protected:
  // The listener is set before loading so that loading's own notices are recorded. A UID that
  // names no device translates to 0, so a failed lookup shows up later as a bad object.
  void SetUp() override {
    host_.setListener(&listener_);
    const auto reports = host_.loadDrivers();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].loaded) << reports[0].status;
    mic_ = host_.translateDeviceUID("OrvellaMicDevice_UID");
    feeder_ = host_.translateDeviceUID("OrvellaMicFeeder_UID");
  }

  // Reads at most eight ids. The host reports the size in bytes, so 12 bytes gives three ids. The
  // buffer starts zeroed, so a failed read returns an empty list after the failed expectation.
  std::vector<AudioObjectID> ids(AudioObjectID object, AudioObjectPropertySelector selector,
                                 AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    AudioObjectID buffer[8] = {};
    std::uint32_t size = 0;
    EXPECT_EQ(host_.getPropertyData(object, {selector, scope, 0}, 0, nullptr, sizeof buffer, size, buffer), 0);
    return {buffer, buffer + size / sizeof(AudioObjectID)};
  }
  // Reads a 4-byte value; a failed read leaves 0 besides failing the expectation.
  std::uint32_t u32(AudioObjectID object, AudioObjectPropertySelector selector) {
    std::uint32_t v = 0, size = 0;
    EXPECT_EQ(host_.getPropertyData(object, global(selector), 0, nullptr, sizeof v, size, &v), 0);
    return v;
  }
  // The property hands back a string reference that is released here after copying. Any error
  // gives "", which the reload tests use to tell that an object was withdrawn.
  std::string name(AudioObjectID object) {
    PlugInStringRef s = nullptr;
    std::uint32_t size = 0;
    if (host_.getPropertyData(object, global(kAudioObjectPropertyName), 0, nullptr, sizeof s, size, &s) != 0) return {};
    std::string text(s->view());
    PlugInStringRelease(s);
    return text;
  }
  // Returns the first match in publish order, or 0. For the box class there is only one.
  AudioObjectID objectOfClass(AudioClassID c) {
    for (const auto& o : host_.objects()) {
      if (o.classID == c) return o.id;
    }
    return 0;
  }

  // Members are built in declaration order: folder_ and handedOut_ must exist before host_, whose
  // options read folder_.path() and whose id allocator appends to handedOut_.
  rt::DeterministicLoop loop_;
  PlugInFolder folder_{kDriverBundle};
  std::vector<AudioObjectID> handedOut_;
  // The allocator records every id it returns, so a test can check how many objects were published
  // and in what order. The 512 matches the cycle length that the mixing test's period and the
  // external-clock cycles assume.
  AudioServerHost host_{AudioServerHost::Options{folder_.path(), 512, [this] {
                                                   handedOut_.push_back(AudioObjectID(500 + handedOut_.size()));
                                                   return handedOut_.back();
                                                 }}};
  RecordingListener listener_;
  AudioObjectID mic_ = 0, feeder_ = 0;
};

// The six objects are published in driver order, and each gets the next host id, 500 to 505. Ids
// inside property data (owners, device, box and stream lists) come back translated to host ids.
// UID lookup is exact and case-sensitive, and the box's UID is not taken as a device UID.
TEST_F(AudioServerHostTest, PublishesTheDriversObjectsUnderItsOwnIDsAlsoInsidePropertyData) {
  const auto objects = host_.objects();
  ASSERT_EQ(objects.size(), 6u);
  std::vector<AudioClassID> classes;
  for (const auto& o : objects) classes.push_back(o.classID);
  EXPECT_EQ(classes, (std::vector<AudioClassID>{kAudioPlugInClassID, kAudioBoxClassID, kAudioDeviceClassID,
                                                kAudioDeviceClassID, kAudioStreamClassID, kAudioStreamClassID}));
  EXPECT_EQ(handedOut_, (std::vector<AudioObjectID>{500, 501, 502, 503, 504, 505}));
  const AudioObjectID plugIn = objects[0].id, box = objects[1].id;
  EXPECT_EQ(objects[0].owner, 0u);
  EXPECT_EQ(objects[1].owner, plugIn);
  EXPECT_EQ(host_.deviceIDs(), (std::vector<AudioObjectID>{mic_, feeder_}));
  EXPECT_EQ(mic_, 502u);
  EXPECT_EQ(feeder_, 503u);

  EXPECT_EQ(ids(plugIn, kAudioPlugInPropertyDeviceList), (std::vector<AudioObjectID>{mic_, feeder_}));
  EXPECT_EQ(ids(plugIn, kAudioObjectPropertyOwnedObjects), (std::vector<AudioObjectID>{box, mic_, feeder_}));
  EXPECT_EQ(ids(plugIn, kAudioPlugInPropertyBoxList), std::vector<AudioObjectID>{box});
  EXPECT_EQ(ids(box, kAudioBoxPropertyDeviceList), (std::vector<AudioObjectID>{mic_, feeder_}));
  EXPECT_EQ(ids(mic_, kAudioDevicePropertyRelatedDevices), (std::vector<AudioObjectID>{mic_, feeder_}));
  EXPECT_EQ(ids(mic_, kAudioObjectPropertyOwner), std::vector<AudioObjectID>{plugIn});
  const auto micStreams = ids(mic_, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
  ASSERT_EQ(micStreams.size(), 1u);
  EXPECT_EQ(micStreams[0], 504u);
  EXPECT_EQ(ids(micStreams[0], kAudioObjectPropertyOwner), std::vector<AudioObjectID>{mic_});
  EXPECT_EQ(name(mic_), "Orvella Mic");
  EXPECT_EQ(name(feeder_), "Orvella Mic Feeder");
  EXPECT_EQ(u32(feeder_, kAudioDevicePropertyIsHidden), 1u);

  EXPECT_EQ(host_.translateDeviceUID("OrvellaMicBox_UID"), 0u);
  EXPECT_EQ(host_.translateDeviceUID("orvellamicdevice_uid"), 0u);
  std::uint32_t size = 0, v = 0;
  // The host ids start at 500, so the driver-local ids 1 to 6 must all be rejected rather than
  // aliasing a published object.
  for (AudioObjectID local = 1; local <= 6; ++local) {
    EXPECT_EQ(host_.getPropertyData(local, global(kAudioObjectPropertyClass), 0, nullptr, 4, size, &v),
              kAudioHardwareBadObjectError)
        << "the driver's own ids are not published";
  }
}

// Two clients on one device each get their own id. The property flips to 1 on the first start and
// back to 0 only on the last stop, and a notice goes out only when it flips. Stopping an id twice
// is an illegal operation. A box cannot start I/O.
TEST_F(AudioServerHostTest, RunningSomewhereFollowsTheClientsIO) {
  const auto gone = global(kAudioDevicePropertyDeviceIsRunningSomewhere);
  EXPECT_TRUE(host_.hasProperty(mic_, gone));
  EXPECT_FALSE(host_.hasProperty(objectOfClass(kAudioBoxClassID), gone));
  bool settable = true;
  EXPECT_EQ(host_.isPropertySettable(mic_, gone, settable), 0);
  EXPECT_FALSE(settable);
  std::uint32_t size = 0;
  EXPECT_EQ(host_.getPropertyDataSize(mic_, gone, 0, nullptr, size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(u32(mic_, kAudioDevicePropertyDeviceIsRunningSomewhere), 0u);

  std::uint32_t first = 0, second = 0;
  ASSERT_EQ(host_.startIO(mic_, [](const DeviceIOCycle&) {}, first), 0);
  ASSERT_EQ(host_.startIO(mic_, [](const DeviceIOCycle&) {}, second), 0);
  EXPECT_TRUE(host_.isRunningSomewhere(mic_));
  EXPECT_FALSE(host_.isRunningSomewhere(feeder_)) << "the feeder is not read by the microphone's clients";
  EXPECT_EQ(u32(mic_, kAudioDevicePropertyDeviceIsRunningSomewhere), 1u);
  EXPECT_EQ(u32(mic_, kAudioDevicePropertyDeviceIsRunning), 1u);
  EXPECT_TRUE(listener_.saw(mic_, kAudioDevicePropertyDeviceIsRunningSomewhere));
  listener_.notices.clear();

  // The second client still runs, so this stop changes nothing a listener could see.
  ASSERT_EQ(host_.stopIO(mic_, first), 0);
  EXPECT_TRUE(host_.isRunningSomewhere(mic_));
  EXPECT_TRUE(listener_.notices.empty()) << "still running: nothing changed";
  EXPECT_EQ(host_.stopIO(mic_, first), kAudioHardwareIllegalOperationError);
  ASSERT_EQ(host_.stopIO(mic_, second), 0);
  EXPECT_FALSE(host_.isRunningSomewhere(mic_));
  EXPECT_EQ(u32(mic_, kAudioDevicePropertyDeviceIsRunningSomewhere), 0u);
  EXPECT_TRUE(listener_.saw(mic_, kAudioDevicePropertyDeviceIsRunningSomewhere));

  std::uint32_t client = 0;
  EXPECT_EQ(host_.startIO(objectOfClass(kAudioBoxClassID), [](const DeviceIOCycle&) {}, client),
            kAudioHardwareBadObjectError);
}

// Two players write interleaved stereo to the feeder's output, and two recorders read the mic's
// input. The players are expected to reach the recorders summed once, after a fixed delay.
TEST_F(AudioServerHostTest, EveryReaderGetsTheSameInputAndTheOutputIsMixedOnce) {
  // The left channel is a ramp over the cycle's frames and the right channel is a constant. The
  // feeder gives its procs no input, and the mic gives its procs no output.
  auto player = [](float left, float right) {
    return [=](const DeviceIOCycle& c) {
      ASSERT_EQ(c.outputChannels, 2u);
      ASSERT_EQ(c.input, nullptr);
      for (std::uint32_t i = 0; i < c.frameCount; ++i) {
        c.output[2 * i] = left * float(i + 1);
        c.output[2 * i + 1] = right;
      }
    };
  };
  std::vector<float> first, second;
  auto recorder = [](std::vector<float>& into) {
    return [&into](const DeviceIOCycle& c) {
      ASSERT_EQ(c.output, nullptr);
      into.insert(into.end(), c.input, c.input + 2 * c.frameCount);
    };
  };
  // The id is overwritten by each start; none of these clients is stopped in this test.
  std::uint32_t id = 0;
  ASSERT_EQ(host_.startIO(feeder_, player(0.001f, 0.25f), id), 0);
  ASSERT_EQ(host_.startIO(feeder_, player(0.0005f, -0.5f), id), 0);
  ASSERT_EQ(host_.startIO(mic_, recorder(first), id), 0);
  ASSERT_EQ(host_.startIO(mic_, recorder(second), id), 0);
  loop_.advanceSeconds(0.25);

  // More than 20000 floats means more than 10000 stereo frames arrived.
  ASSERT_GT(first.size(), 2u * 10000);
  EXPECT_EQ(first, second) << "one read per cycle, handed to every reader";
  // After the loop's delay every frame is the sum of both players, written once.
  const std::size_t delay = 1536;
  // Trace: at f = 1536, i = 0, so left is (0 + 0.001) + 0.0005 and right is (0 + 0.25) + -0.5 =
  // -0.25. The sums are written in the players' start order, starting from zero, because the check
  // is exact float equality and another order could round differently.
  for (std::size_t f = delay; f < first.size() / 2; ++f) {
    const std::uint32_t i = std::uint32_t((f - delay) % 512);
    ASSERT_EQ(first[2 * f], (0.0f + 0.001f * float(i + 1)) + 0.0005f * float(i + 1)) << f;
    ASSERT_EQ(first[2 * f + 1], (0.0f + 0.25f) + -0.5f) << f;
  }
}

// A proc that stops its own client on its third call gets no fourth call. The device goes idle,
// and the loop keeps nothing queued for it.
TEST_F(AudioServerHostTest, AProcMayStopItselfAndIsNotCalledAgain) {
  int calls = 0;
  std::uint32_t id = 0;
  ASSERT_EQ(host_.startIO(
                mic_,
                [&](const DeviceIOCycle&) {
                  if (++calls == 3) {
                    EXPECT_EQ(host_.stopIO(mic_, id), 0);
                  }
                },
                id),
            0);
  loop_.advanceSeconds(0.5);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(host_.isRunningSomewhere(mic_));
  EXPECT_EQ(loop_.pendingCount(), 0u) << "no cycle stays scheduled for an idle device";
}

// The same with the clock outside the host, as the audio-server service runs it: cycles come from
// the owner's thread, and a proc that stops I/O (its own, or every client's) from inside one must
// neither deadlock on the cycle's lock nor be called again.
TEST(AudioServerHostExternalClock, AProcMayStopIOFromInsideACycle) {
  // Each case runs with a fresh host and folder, so the two cases cannot affect each other.
  struct Case {
    const char* name;
    bool stopAll;
  };
  for (const Case c : {Case{"its own client", false}, Case{"every client", true}}) {
    SCOPED_TRACE(c.name);
    PlugInFolder folder{kDriverBundle};
    // Unlike the fixture, no id allocator is given and the last option is set. Cycles then come
    // only from the runCycle calls below, which is what makes the exact call counts hold.
    AudioServerHost host{AudioServerHost::Options{folder.path(), 512, {}, true}};
    ASSERT_EQ(host.loadDrivers().size(), 1u);
    const AudioObjectID mic = host.translateDeviceUID("OrvellaMicDevice_UID");
    int calls = 0, otherCalls = 0;
    std::uint32_t id = 0, other = 0;
    // A second client, started first, shows whether stopping from inside a cycle also cuts off
    // another client's calls.
    ASSERT_EQ(host.startIO(mic, [&](const DeviceIOCycle&) { ++otherCalls; }, other), 0);
    ASSERT_EQ(host.startIO(
                  mic,
                  [&](const DeviceIOCycle&) {
                    if (++calls != 3) return;
                    if (c.stopAll) {
                      EXPECT_EQ(host.stopIO(mic, id), 0);
                      EXPECT_EQ(host.stopIO(mic, other), 0);
                    } else {
                      EXPECT_EQ(host.stopIO(mic, id), 0);
                    }
                  },
                  id),
              0);
    // The owner's clock: a thread of its own, as PipeWire's data thread is. A deadlock would hold
    // it for good; the test waits with a generous deadline rather than hanging.
    std::atomic<bool> finished{false};
    std::thread clock([&] {
      // Six cycles of 512 frames, at sample times 0, 512, and so on up to 2560.
      for (std::int64_t cycle = 0; cycle < 6; ++cycle) host.runCycle(mic, cycle * 512, 512);
      finished.store(true);
    });
    // Waits at most 1000 × 10 ms, ten seconds, for the six cycles.
    for (int waited = 0; waited < 1000 && !finished.load(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished.load()) {
      // The host cannot be torn down under a thread stuck on its lock.
      std::fprintf(stderr, "a cycle's proc stopping I/O deadlocked the cycle (%s)\n", c.name);
      // _Exit skips destructors. A joinable std::thread and the host are never torn down while the
      // thread may still hold the host's lock.
      std::_Exit(1);
    }
    clock.join();
    EXPECT_EQ(calls, 3);
    // Trace: stopping only its own client leaves the other client called in all six cycles.
    // Stopping both at cycle 3 leaves each with exactly 3 calls.
    EXPECT_EQ(otherCalls, c.stopAll ? 3 : 6);
    EXPECT_EQ(host.isRunningSomewhere(mic), !c.stopAll);
    if (!c.stopAll) {
      // Stops the remaining client so that the host ends with no I/O running.
      EXPECT_EQ(host.stopIO(mic, other), 0);
    }
  }
}

// Driver notices arrive only once the loop runs. They keep the driver's order and its address
// lists, with ids translated to the host's.
TEST_F(AudioServerHostTest, DriverNoticesReachTheListenerUnderHostIDs) {
  const AudioObjectID plugIn = objectOfClass(kAudioPlugInClassID), box = objectOfClass(kAudioBoxClassID);
  const std::uint32_t off = 0;
  // Writing 0 to the box's acquired property releases its devices. The box's device list then
  // reads empty, and the plug-in also reports a device-list change.
  ASSERT_EQ(host_.setPropertyData(box, global(kAudioBoxPropertyAcquired), 0, nullptr, 4, &off), 0);
  loop_.runUntilIdle();
  ASSERT_EQ(listener_.notices.size(), 2u);
  EXPECT_EQ(listener_.notices[0],
            (RecordingListener::Notice{box, {global(kAudioBoxPropertyAcquired), global(kAudioBoxPropertyDeviceList)}}));
  EXPECT_EQ(listener_.notices[1], (RecordingListener::Notice{plugIn, {global(kAudioPlugInPropertyDeviceList)}}));
  EXPECT_EQ(ids(box, kAudioBoxPropertyDeviceList), std::vector<AudioObjectID>{});

  // A configuration change tells of the new rate and formats.
  listener_.notices.clear();
  const double rate = 44100;
  ASSERT_EQ(host_.setPropertyData(mic_, global(kAudioDevicePropertyNominalSampleRate), 0, nullptr, 8, &rate), 0);
  loop_.runUntilIdle();
  EXPECT_TRUE(listener_.saw(mic_, kAudioDevicePropertyNominalSampleRate));
  EXPECT_TRUE(listener_.saw(feeder_, kAudioDevicePropertyNominalSampleRate));
  // Default global scope; the mic's only stream is its input stream.
  const AudioObjectID micStream = ids(mic_, kAudioDevicePropertyStreams)[0];
  EXPECT_TRUE(listener_.saw(micStream, kAudioStreamPropertyVirtualFormat));
}

// After a reload, the old driver's clients get no further cycles and its ids are bad objects,
// while the new copy publishes six objects under fresh ids. The box's earlier rename does not
// carry over.
TEST_F(AudioServerHostTest, ReloadWithdrawsTheOldDriverAndLoadsAFreshCopy) {
  const AudioObjectID box = objectOfClass(kAudioBoxClassID);
  PlugInStringRef renamed = PlugInStringCreate("Renamed");
  ASSERT_EQ(host_.setPropertyData(box, global(kAudioObjectPropertyName), 0, nullptr, 8, &renamed), 0);
  PlugInStringRelease(renamed);
  EXPECT_EQ(name(box), "Renamed");
  int calls = 0;
  std::uint32_t id = 0;
  ASSERT_EQ(host_.startIO(mic_, [&](const DeviceIOCycle&) { ++calls; }, id), 0);
  loop_.advanceSeconds(0.1);
  ASSERT_GT(calls, 0);

  // Copying over the installed bundle and bumping its version in Info.plist makes the host treat
  // it as a changed bundle.
  folder_.add(kDriverBundle);  // an updated copy arrives
  setShortVersion(folder_.path() / "OrvellaMic.driver", "1.0.1");
  const int before = listener_.objectsChanged;
  const auto reports = host_.reloadDrivers();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].loaded) << reports[0].status;
  EXPECT_EQ(listener_.objectsChanged, before + 1);
  // The old client's I/O ends, so the old mic reports its running state as it is withdrawn.
  EXPECT_TRUE(listener_.saw(mic_, kAudioDevicePropertyDeviceIsRunningSomewhere)) << "the old client lost its I/O";

  const int callsAtReload = calls;
  loop_.advanceSeconds(0.1);
  EXPECT_EQ(calls, callsAtReload);
  EXPECT_FALSE(host_.isRunningSomewhere(mic_));
  EXPECT_EQ(host_.stopIO(mic_, id), kAudioHardwareBadObjectError);
  EXPECT_EQ(name(box), "") << "withdrawn";

  const AudioObjectID newMic = host_.translateDeviceUID("OrvellaMicDevice_UID");
  EXPECT_NE(newMic, 0u);
  EXPECT_NE(newMic, mic_);
  EXPECT_EQ(host_.objects().size(), 6u);
  EXPECT_EQ(name(objectOfClass(kAudioBoxClassID)), "Orvella Mic Box") << "a fresh copy starts from its initial state";
  EXPECT_TRUE(host_.loadDrivers().empty()) << "nothing new to load";
}

// A reload looks at each bundle on disk: one whose files are as they were loaded keeps its driver,
// with its state, ids and clients; one whose Info.plist or executable changed is loaded afresh;
// one that went is withdrawn.
TEST_F(AudioServerHostTest, ReloadKeepsADriverWhoseBundleIsUnchangedAndReplacesOnlyWhatChanged) {
  // status is compared in full to the single report; kept says whether the driver, its ids, its
  // clients and its renamed box are expected to survive the reload.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& installed)> change;
    const char* status;  // the report; nullptr: no report (the bundle went)
    bool kept;
  };
  const Case cases[] = {
      {"nothing changed", [](const auto&) {}, "unchanged, kept loaded", true},
      {"copied in again, the same files", [&](const auto&) { folder_.add(kDriverBundle); }, "unchanged, kept loaded",
       true},
      {"a newer version", [](const auto& b) { setShortVersion(b, "1.0.1"); }, "loaded", false},
      {"another executable",
       [](const auto& b) { std::ofstream(b / "Contents/MacOS/OrvellaMic", std::ios::app) << '\0'; }, "loaded", false},
      {"the bundle removed", [](const auto& b) { std::filesystem::remove_all(b); }, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reinstalls and reloads first, so each case starts from an intact bundle whatever the
    // previous case did to it. A replaced driver then gets new ids, so mic and box are looked up
    // again.
    folder_.add(kDriverBundle);
    host_.reloadDrivers();
    const AudioObjectID mic = host_.translateDeviceUID("OrvellaMicDevice_UID");
    const AudioObjectID box = objectOfClass(kAudioBoxClassID);
    PlugInStringRef renamed = PlugInStringCreate("Renamed");
    ASSERT_EQ(host_.setPropertyData(box, global(kAudioObjectPropertyName), 0, nullptr, 8, &renamed), 0);
    PlugInStringRelease(renamed);
    int calls = 0;
    std::uint32_t client = 0;
    // A running client and a renamed box are the state that a kept driver must carry through the
    // reload.
    ASSERT_EQ(host_.startIO(mic, [&](const DeviceIOCycle&) { ++calls; }, client), 0);
    loop_.advanceSeconds(0.1);

    c.change(folder_.path() / "OrvellaMic.driver");
    const int before = listener_.objectsChanged;
    const auto reports = host_.reloadDrivers();
    if (c.status) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_TRUE(reports[0].loaded);
      EXPECT_EQ(reports[0].status, c.status);
    } else {
      EXPECT_TRUE(reports.empty());
    }
    // A kept driver publishes and withdraws nothing, so the listener hears no object change.
    EXPECT_EQ(listener_.objectsChanged, before + (c.kept ? 0 : 1));
    const int callsAtReload = calls;
    loop_.advanceSeconds(0.1);
    EXPECT_EQ(calls > callsAtReload, c.kept) << "a kept driver's client goes on";
    EXPECT_EQ(host_.isRunningSomewhere(mic), c.kept);
    EXPECT_EQ(name(box), c.kept ? "Renamed" : "");
    const AudioObjectID now = host_.translateDeviceUID("OrvellaMicDevice_UID");
    if (c.kept) {
      EXPECT_EQ(now, mic);
      EXPECT_EQ(host_.stopIO(mic, client), 0);
    } else {
      EXPECT_NE(now, mic);
      EXPECT_EQ(host_.stopIO(mic, client), kAudioHardwareBadObjectError) << "withdrawn with its clients";
    }
    // Six objects while the bundle is installed; none once it is removed.
    EXPECT_EQ(host_.objects().size(), c.status ? 6u : 0u);
  }
}

// Bundles that cannot be loaded, each made from the real one with one thing wrong.
TEST(AudioServerHostLoading, ReportsWhatIsWrongWithABundle) {
  rt::DeterministicLoop loop;
  PlugInFolder folder;
  const auto plist = [&] {
    std::ifstream in(kDriverBundle / "Contents/Info.plist");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  // An empty infoPlist writes no Info.plist at all. The executable is copied only when asked for,
  // so each variant differs from a good bundle in one way.
  auto variant = [&](const std::string& bundleName, const std::string& infoPlist, bool withExecutable) {
    const auto bundle = folder.path() / bundleName;
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    if (!infoPlist.empty()) std::ofstream(bundle / "Contents/Info.plist") << infoPlist;
    if (withExecutable) {
      std::filesystem::copy_file(kDriverBundle / "Contents/MacOS/OrvellaMic", bundle / "Contents/MacOS/OrvellaMic");
    }
  };
  variant("A-NoPlist.driver", "", true);
  variant("A2-PlistIsAFolder.driver", "", true);
  std::filesystem::create_directories(folder.path() / "A2-PlistIsAFolder.driver/Contents/Info.plist");
  // Info.plist padded with 2 << 20 = 2,097,152 spaces.
  variant("A3-HugePlist.driver", plist + std::string(2 << 20, ' '), true);
  variant("B-NotAPlist.driver", "hello", true);
  // libplist asserts on a NUL in a string or key: these used to take the whole host down.
  variant("B2-NulInString.driver",
          std::regex_replace(plist, std::regex("OrvellaMic_Create"), std::string("Orvella\0Mic_Create", 18)), true);
  {
    // A binary Info.plist whose factory key holds U+0000: the reader iterates those keys.
    using testing::Bplist;
    // A factory key ending in a NUL character.
    const std::u16string key = u"A65D4C0D-67FB-4C32-BF77-AA204A40655C" + std::u16string(1, u'\0');
    // Objects refer to each other by index. Object 0 is the top dictionary, mapping 1→2 and 3→4.
    // The factories dictionary, object 4, maps the NUL-ended key at 5 to the factory name at 6.
    variant("B3-NulInFactoryKey.driver",
            Bplist{{Bplist::dict({{1, 2}, {3, 4}}), Bplist::ascii("CFBundleExecutable"), Bplist::ascii("OrvellaMic"),
                    Bplist::ascii("CFPlugInFactories"), Bplist::dict({{5, 6}}), Bplist::utf16(key),
                    Bplist::ascii("OrvellaMic_Create")}}
                .bytes(),
            true);
  }
  // An executable name of ".." is treated as if none were given.
  variant("B4-ExecutableDotDot.driver",
          std::regex_replace(plist, std::regex("<string>OrvellaMic</string>"), "<string>..</string>"), true);
  // Replacing this identifier leaves Info.plist with no factory registered for the type the host
  // looks for.
  variant("C-NoFactoryForType.driver",
          std::regex_replace(plist, std::regex("443ABAB8-E7B3-491A-B985-BEB9187030DB"),
                             "00000000-0000-0000-0000-000000000001"),
          true);
  // A good Info.plist but no executable: the status shows the host fails when copying it.
  variant("D-NoExecutable.driver", plist, false);
  variant("E-UnknownFactory.driver", std::regex_replace(plist, std::regex("OrvellaMic_Create"), "Missing_Create"), true);
  // F-NotABundle lacks the .driver suffix and I-File.driver is a plain file. Neither appears among
  // the reports, and the remaining reports come in name order.
  variant("F-NotABundle", plist, true);
  folder.add(kDriverBundle, "G-Good.driver");
  std::filesystem::create_directories(folder.path() / "H-Empty.driver");
  std::ofstream(folder.path() / "I-File.driver") << "not a folder";

  AudioServerHost host(AudioServerHost::Options{folder.path(), 512, {}});
  const auto reports = host.loadDrivers();
  std::vector<std::pair<std::string, std::string>> got;
  // Only the start of each status is compared, so any further detail after the expected text still
  // passes.
  for (const auto& r : reports) got.emplace_back(r.bundle.filename().string(), r.loaded ? "loaded" : r.status);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A-NoPlist.driver", "no Contents/Info.plist"},
      {"A2-PlistIsAFolder.driver", "unreadable bundle: Contents/Info.plist cannot be read: Is a directory"},
      {"A3-HugePlist.driver", "unreadable bundle: Contents/Info.plist cannot be read: File too large"},
      {"B-NotAPlist.driver", "unreadable bundle: Info.plist is not a property-list dictionary"},
      {"B2-NulInString.driver", "unreadable bundle: Info.plist is not a property-list dictionary"},
      {"B3-NulInFactoryKey.driver", "unreadable bundle: Info.plist is not a property-list dictionary"},
      {"B4-ExecutableDotDot.driver", "Info.plist names no CFBundleExecutable"},
      {"C-NoFactoryForType.driver", "Info.plist registers no factory for the audio-server plug-in type"},
      {"D-NoExecutable.driver", "cannot copy"},
      {"E-UnknownFactory.driver", "the factory Missing_Create is missing or made no driver"},
      {"G-Good.driver", "loaded"},
      {"H-Empty.driver", "no Contents/Info.plist"},
  };
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first);
    EXPECT_EQ(got[i].second.substr(0, expected[i].second.size()), expected[i].second) << got[i].first;
  }
  // G-Good.driver is the only bundle that loads, giving its two devices.
  EXPECT_EQ(host.deviceIDs().size(), 2u);
  // A plug-in folder that does not exist loads nothing and reports nothing.
  EXPECT_TRUE(AudioServerHost(AudioServerHost::Options{folder.path() / "missing", 512, {}}).loadDrivers().empty());
}

}  // namespace
}  // namespace orvella::audioserver
