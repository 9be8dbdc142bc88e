/*
 * Checks how AudioInputManager lists input devices, picks and remembers one, reads and writes its
 * gain, and reacts to device-list changes, all against the fixture's simulated hardware (sim, hw),
 * defaults store (store) and event loop (loop). Each test adds devices, calls launch(), then
 * checks devices(), the selection, the stored "lastAudioDeviceUID", the gain, and how many
 * "rebuildEngine: " log lines appeared. Debounce timing is driven by loop.advanceSeconds around
 * the 0.7 s delay. Table-driven tests reset the manager, remove every device and clear the stored
 * UID before each case, so no case inherits selection or memory from the one before.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/audio/AudioInputManagerTestFixture.h"

namespace orvella {
namespace {

using InputDevice = AudioInputManager::InputDevice;

// Adds helpers for building volume controls, counting engine rebuilds and reading a device's
// scalar volume back from the hardware.
class AudioInputDevicesTest : public AudioManagerTest {
 protected:
  // An input-scope volume control at one element; by default it is settable and has a decibel
  // range of -12 to 30 dB, which the decibel tests rely on.
  static SimulatedVolumeControl control(AudioObjectPropertyElement element, float scalar, bool settable = true,
                                        bool decibels = true, double lo = -12, double hi = 30) {
    return SimulatedVolumeControl{kAudioObjectPropertyScopeInput, element, settable, decibels, lo, hi, scalar};
  }
  // Launch and selection already rebuild the engine, so tests record this count first and compare
  // differences, not absolute values.
  std::size_t rebuilds() { return logLinesStartingWith("rebuildEngine: ").size(); }
  float scalarAt(const std::shared_ptr<SimulatedAudioDevice>& device, AudioObjectPropertyElement element) {
    // -1 stays if the read fails, so a missing element never looks like a real volume of 0.
    float v = -1;
    hw->getPropertyData(device->objectID(),
                        {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, element}, v);
    return v;
  }
};

// Speakers have no input channels, and the virtual mic is skipped by UID, so neither is listed.
// The virtual mic is still reported as installed. The expected list keeps the order in which the
// hardware reports the devices.
TEST_F(AudioInputDevicesTest, ListsInputDevicesWithoutTheVirtualMicOrOutputOnlyDevices) {
  auto desk = addMic("Desk Mic");
  addSpeakers();
  addVirtualMic();
  addFeeder();
  auto usb = addMic("USB Mic");
  auto& m = launch();
  EXPECT_EQ(m.devices(), (std::vector<InputDevice>{{desk->objectID(), "Desk Mic_UID", "Desk Mic"},
                                                    {usb->objectID(), "USB Mic_UID", "USB Mic"}}));
  EXPECT_TRUE(m.virtualMicInstalled());
}

// The selection order under test is the stored UID if that device is listed, then the system
// default input if it is listed, then the first listed device.
TEST_F(AudioInputDevicesTest, StartUpSelectsTheRememberedThenTheDefaultThenTheFirstOfferedDevice) {
  struct Case {
    const char* name;
    const char* remembered;  // nullptr: none stored
    const char* defaultInput;
    const char* expected;  // nullptr: nothing selected
  };
  const Case cases[] = {
      {"remembered and listed", "USB Mic_UID", "Desk Mic", "USB Mic"},
      {"remembered but gone", "Gone_UID", "USB Mic", "USB Mic"},
      {"no memory: the default input", nullptr, "USB Mic", "USB Mic"},
      // The virtual microphone as the system's default input is never taken.
      {"virtual mic is the default: the first listed", nullptr, "Orvella Mic", "Desk Mic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous manager is destroyed first; its device-list listener holds only a weak pointer,
    // so removing the devices afterwards reaches no live manager.
    manager.reset();
    for (auto& d : sim.devices()) sim.removeDevice(d);
    store->remove("lastAudioDeviceUID");
    std::map<std::string, std::shared_ptr<SimulatedAudioDevice>> byName;
    byName["Desk Mic"] = addMic("Desk Mic");
    byName["USB Mic"] = addMic("USB Mic");
    byName["Orvella Mic"] = addVirtualMic();
    sim.makeDefault(byName[c.defaultInput], kAudioObjectPropertyScopeInput);
    if (c.remembered) store->setString("lastAudioDeviceUID", c.remembered);

    auto& m = launch();
    ASSERT_TRUE(m.selectedDeviceID());
    EXPECT_EQ(*m.selectedDeviceID(), byName[c.expected]->objectID());
    EXPECT_EQ(m.selectedDevice()->name, c.expected);
    // The stored UID is always the chosen device's UID afterwards; in the "remembered but gone"
    // case, "Gone_UID" is overwritten with "USB Mic_UID".
    EXPECT_EQ(store->stringForKey("lastAudioDeviceUID"), std::string(c.expected) + "_UID");
  }
}

// The only device is the virtual mic, which is never listed, so nothing is selected. readGain
// finds no volume element and publishes gain 0, and no UID is stored.
TEST_F(AudioInputDevicesTest, WithoutAnyInputDeviceNothingIsSelectedAndTheGainIsNotAdjustable) {
  addVirtualMic();  // the system may still name it as its default input
  auto& m = launch();
  EXPECT_TRUE(m.devices().empty());
  EXPECT_FALSE(m.selectedDeviceID());
  EXPECT_FALSE(m.gainAdjustable());
  EXPECT_EQ(m.gain(), 0.0f);
  EXPECT_FALSE(store->contains("lastAudioDeviceUID"));
}

TEST_F(AudioInputDevicesTest, SelectingADeviceRemembersItReadsItsGainAndRebuildsOnlyWhenItChanged) {
  auto desk = addMic("Desk Mic", nullptr, {control(0, 0.25f)});
  auto usb = addMic("USB Mic", nullptr, {control(0, 0.75f)});
  auto& m = launch();
  EXPECT_EQ(m.selectedDeviceID(), desk->objectID());
  EXPECT_EQ(m.gain(), 0.25f);

  // A selection that changes stores the new UID, reads that device's gain (0.75) and rebuilds the
  // engine exactly once.
  const auto before = rebuilds();
  QSignalSpy spy(&m, &AudioInputManager::selectedDeviceIDChanged);
  m.setSelectedDeviceID(usb->objectID());
  EXPECT_EQ(store->stringForKey("lastAudioDeviceUID"), "USB Mic_UID");
  EXPECT_EQ(m.gain(), 0.75f);
  EXPECT_TRUE(m.gainAdjustable());
  EXPECT_EQ(rebuilds(), before + 1);

  // With the key removed, selecting the same id again counts as no change: no UID is written back
  // and there is no rebuild, yet the signal still fires, so the spy counts two.
  store->remove("lastAudioDeviceUID");
  m.setSelectedDeviceID(usb->objectID());
  EXPECT_EQ(rebuilds(), before + 1);
  EXPECT_FALSE(store->contains("lastAudioDeviceUID"));
  EXPECT_EQ(spy.count(), 2);  // every set notifies
}

// volumeElement tries elements 0, 1 and 2 in that order and takes the first one that exists and is
// settable. Channel-only controls therefore read 0.4 from element 1, and an unsettable element 1
// moves the read to element 2 (0.6).
TEST_F(AudioInputDevicesTest, TheGainLivesAtTheFirstSettableVolumeElement) {
  struct Case {
    const char* name;
    std::vector<SimulatedVolumeControl> controls;
    bool adjustable;
    float read;
  };
  const Case cases[] = {
      {"main element", {control(0, 0.3f)}, true, 0.3f},
      {"channel elements only", {control(1, 0.4f), control(2, 0.6f)}, true, 0.4f},
      {"only element 2 settable", {control(1, 0.4f, false), control(2, 0.6f)}, true, 0.6f},
      {"no settable volume", {control(0, 0.3f, false)}, false, 0.0f},
      {"no volume", {}, false, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager.reset();
    for (auto& d : sim.devices()) sim.removeDevice(d);
    store->remove("lastAudioDeviceUID");
    addMic("Mic", nullptr, c.controls);
    auto& m = launch();
    EXPECT_EQ(m.gainAdjustable(), c.adjustable);
    EXPECT_EQ(m.gain(), c.read);
  }
}

// Requests are clamped to 0..1 before writing: 1.7 becomes 1.0 and -0.2 becomes 0.0.
TEST_F(AudioInputDevicesTest, SetGainClampsWritesTheVolumeElementsAndPublishes) {
  auto main = addMic("Main", nullptr, {control(0, 0.5f)});
  auto& m = launch();
  m.setGain(1.7f);
  EXPECT_EQ(m.gain(), 1.0f);
  EXPECT_EQ(scalarAt(main, 0), 1.0f);
  m.setGain(-0.2f);
  EXPECT_EQ(m.gain(), 0.0f);
  EXPECT_EQ(scalarAt(main, 0), 0.0f);
  m.setGain(0.35f);
  EXPECT_EQ(scalarAt(main, 0), 0.35f);

  // Channel elements: both written, also when only the second one is settable.
  auto stereo = addMic("Stereo", nullptr, {control(1, 0.1f, false), control(2, 0.1f)});
  // The found element is 2, so volumeWriteElements gives {1, 2}. The write to unsettable element 1
  // fails and its result is not checked, but 0.8 is still published.
  m.setSelectedDeviceID(stereo->objectID());
  m.setGain(0.8f);
  EXPECT_EQ(m.gain(), 0.8f);
  EXPECT_EQ(scalarAt(stereo, 2), 0.8f);
  EXPECT_EQ(scalarAt(stereo, 1), 0.1f);  // its write failed, ignored

  // Without a settable volume nothing changes.
  auto fixed = addMic("Fixed");
  // A device without volume controls makes setGain return early, so the gain stays at the 0 that
  // readGain set on selection.
  m.setSelectedDeviceID(fixed->objectID());
  m.setGain(0.5f);
  EXPECT_EQ(m.gain(), 0.0f);
}

TEST_F(AudioInputDevicesTest, GainInDecibelsIsClampedToTheDeviceRangeAndLogged) {
  auto mic = addMic("Mic", nullptr, {control(0, 0.5f, true, true, -12, 30)});
  auto& m = launch();
  EXPECT_EQ(AudioInputManagerProbe::gainRangeDecibels(m), (AudioValueRange{-12, 30}));
  struct Case {
    float asked;
    float written;
    float scalar;
  };
  // Requests are clamped to the device's -12..30 dB range: 40 becomes 30 and -50 becomes -12. The
  // scalar is read back afterwards; for example, 9 dB gives (9 + 12) / 42 = 0.5 on this simulated
  // control.
  for (const Case c : {Case{40, 30, 1.0f}, Case{-50, -12, 0.0f}, Case{9, 9, 0.5f}}) {
    SCOPED_TRACE(c.asked);
    AudioInputManagerProbe::setGainDecibels(m, c.asked);
    float db = 0;
    hw->getPropertyData(mic->objectID(), {kAudioDevicePropertyVolumeDecibels, kAudioDevicePropertyScopeInput, 0}, db);
    EXPECT_EQ(db, c.written);
    EXPECT_EQ(m.gain(), c.scalar);  // read back from the device
  }
  // Each clamped write logs the value written, the device range and the scalar read back, each
  // printed with one decimal.
  EXPECT_EQ(logLinesStartingWith("digital stage set to "),
            (std::vector<std::string>{
                "digital stage set to 30.0 dB (device range -12.0...30.0 dB), scalar now 1.0",
                "digital stage set to -12.0 dB (device range -12.0...30.0 dB), scalar now 0.0",
                "digital stage set to 9.0 dB (device range -12.0...30.0 dB), scalar now 0.5",
            }));
}

// Decibel writes go to the same elements as scalar writes: only the main element when it is
// settable, otherwise both channel elements. An element that is not written, or whose write fails,
// keeps -12 + 0.1 * 42 = -7.8 dB.
TEST_F(AudioInputDevicesTest, GainInDecibelsGoesToTheElementsTheScalarGoesTo) {
  // Scalar 0 is -12 dB and 1 is +30 dB on these controls, so 0.1 reads about -7.8 dB before the write.
  struct Case {
    const char* name;
    std::vector<SimulatedVolumeControl> controls;
    std::vector<std::pair<AudioObjectPropertyElement, float>> decibelsAfter;
  };
  const Case cases[] = {
      {"main element", {control(0, 0.1f), control(1, 0.1f)}, {{0, 9.0f}, {1, -7.8f}}},
      {"channel elements", {control(1, 0.1f), control(2, 0.1f)}, {{1, 9.0f}, {2, 9.0f}}},
      {"only element 2 settable", {control(1, 0.1f, false), control(2, 0.1f)}, {{1, -7.8f}, {2, 9.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager.reset();
    for (auto& d : sim.devices()) sim.removeDevice(d);
    store->remove("lastAudioDeviceUID");
    auto mic = addMic("Mic", nullptr, c.controls);
    auto& m = launch();
    AudioInputManagerProbe::setGainDecibels(m, 9);
    for (const auto& [element, expected] : c.decibelsAfter) {
      float db = 0;
      hw->getPropertyData(mic->objectID(), {kAudioDevicePropertyVolumeDecibels, kAudioDevicePropertyScopeInput, element},
                          db);
      EXPECT_NEAR(db, expected, 1e-4) << "element " << element;
    }
    // The gain is read back only from the element volumeElement finds, and 9 dB maps to 0.5 there
    // in every case.
    EXPECT_EQ(m.gain(), 0.5f) << "read back from the volume element";
  }
}

// The control is settable but has no decibel range, so gainRangeDecibels is empty. setGainDecibels
// then sets the scalar to 1.0 and returns before logging.
TEST_F(AudioInputDevicesTest, GainInDecibelsWithoutARangeSetsTheFullScalarSilently) {
  auto mic = addMic("Mic", nullptr, {control(0, 0.2f, true, false)});
  auto& m = launch();
  EXPECT_FALSE(AudioInputManagerProbe::gainRangeDecibels(m));
  AudioInputManagerProbe::setGainDecibels(m, -6);
  EXPECT_EQ(m.gain(), 1.0f);
  EXPECT_EQ(scalarAt(mic, 0), 1.0f);
  EXPECT_TRUE(logLinesStartingWith("digital stage set to ").empty());
}

// Desk is the default input, and USB is picked by hand, which also stores its UID.
TEST_F(AudioInputDevicesTest, UnpluggingTheSelectedDeviceReselectsAfterTheDebounceAndRebuildsTwice) {
  auto desk = addMic("Desk Mic");
  auto usb = addMic("USB Mic");
  sim.makeDefault(desk, kAudioObjectPropertyScopeInput);
  auto& m = launch();
  m.setSelectedDeviceID(usb->objectID());
  const auto before = rebuilds();

  // The removal starts the 0.7 s debounce, so 0.69 s later the list is unchanged, and it updates
  // only after the delay has passed.
  sim.removeDevice(usb);
  loop.advanceSeconds(0.69);
  EXPECT_EQ(m.devices().size(), 2u);  // not refreshed yet
  loop.advanceSeconds(0.02);
  ASSERT_EQ(m.devices().size(), 1u);
  // chooseDevice skips the stored USB UID, which is no longer listed, and falls back to the
  // default input, Desk.
  EXPECT_EQ(m.selectedDeviceID(), desk->objectID());
  // The selection's reaction rebuilds, and the listener once more for the changed uid.
  EXPECT_EQ(rebuilds(), before + 2);
}

// A moment's disconnect of the only microphone leaves nothing selected; when it comes back (a new
// object with the same UID) it is selected again at once, as if the user had picked it, and the
// engine captures from it; the debounced refresh that follows changes nothing. Any other device
// that arrives is only listed, after the debounce.
TEST_F(AudioInputDevicesTest, TheRememberedDeviceComingBackIsSelectedAgainAtOnceAndAnyOtherIsOnlyListed) {
  struct Case {
    const char* name;
    const char* arriving;
    bool selected;
  };
  const Case cases[] = {
      {"the remembered mic returns", "USB Mic", true},
      {"another mic arrives", "Desk Mic", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager.reset();
    for (auto& d : sim.devices()) sim.removeDevice(d);
    store->remove("lastAudioDeviceUID");
    addSpeakers();
    addVirtualMic();  // the system's default input once the microphone is gone: never taken
    auto usb = addMic("USB Mic", tone(440, 0.25), {control(0, 0.5f)});
    auto& m = launch();
    openPanel();
    ASSERT_EQ(m.selectedDeviceID(), usb->objectID());

    // After the debounce, refreshDevices finds the selection gone. chooseDevice has no listed
    // remembered device, the default is the unlisted virtual mic and the list is empty, so the
    // selection is cleared. The stored UID stays, because setSelectedDeviceID writes only when a
    // device is selected.
    sim.removeDevice(usb);
    loop.advanceSeconds(0.8);
    ASSERT_FALSE(m.selectedDeviceID());
    EXPECT_FALSE(m.gainAdjustable());
    EXPECT_EQ(store->stringForKey("lastAudioDeviceUID"), "USB Mic_UID") << "still remembered";
    // Baselines, so that only rebuilds and log lines caused by the arrival are counted.
    const auto before = rebuilds();
    const auto backBefore = logLinesStartingWith("refreshDevices: remembered device is back").size();

    auto arriving = addMic(c.arriving, tone(440, 0.25), {control(0, 0.4f)});
    // 0.01 s is well inside the debounce, so only deviceListChanged's immediate path can act. It
    // refreshes only when rememberedDevicePresent finds the stored UID on the hardware.
    loop.advanceSeconds(0.01);
    auto back = logLinesStartingWith("refreshDevices: remembered device is back");
    back.erase(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(backBefore));
    // Desk Mic's UID is not the stored one, so nothing happens until the debounce. The debounced
    // refresh then lists it but does not select it, and with no change of UID or virtual mic
    // nothing is rebuilt.
    if (!c.selected) {
      EXPECT_FALSE(m.selectedDeviceID());
      loop.advanceSeconds(0.7);
      EXPECT_EQ(m.devices().size(), 1u) << "listed after the debounce";
      EXPECT_FALSE(m.selectedDeviceID());
      EXPECT_EQ(rebuilds(), before);
      EXPECT_TRUE(back.empty());
      continue;
    }
    // The returning device is a new object with a new id. The previous listing was empty, so
    // rememberedWasListed is false, and the stored UID picks it up.
    ASSERT_EQ(m.selectedDeviceID(), arriving->objectID()) << "at once, not after the debounce";
    EXPECT_EQ(back, std::vector<std::string>{"refreshDevices: remembered device is back uid=USB Mic_UID name=USB Mic, "
                                             "selecting it"});
    // The user's choice: remembered, its gain read, the engine rebuilt.
    EXPECT_EQ(store->stringForKey("lastAudioDeviceUID"), "USB Mic_UID");
    EXPECT_TRUE(m.gainAdjustable());
    EXPECT_FLOAT_EQ(m.gain(), 0.4f);
    EXPECT_EQ(rebuilds(), before + 1);
    const auto built = logLinesStartingWith("rebuildEngine: ");
    // The last rebuild's log line names the device together with its new object id.
    EXPECT_NE(built.back().find("device=USB Mic(" + std::to_string(arriving->objectID()) + ")"), std::string::npos)
        << built.back();
    // In the debounced refresh the UID is unchanged, the virtual mic is unchanged and the gain is
    // already adjustable, so there is neither a rebuild nor another gain read.
    loop.advanceSeconds(0.8);
    EXPECT_EQ(rebuilds(), before + 1) << "the debounced refresh finds nothing changed";
    EXPECT_GT(m.levelDB(), -40.0f) << "the engine captures the returned microphone";
  }
}

TEST_F(AudioInputDevicesTest, ABurstOfDeviceChangesRefreshesOnce) {
  addMic("Desk Mic");
  auto& m = launch();
  QSignalSpy spy(&m, &AudioInputManager::devicesChanged);
  const auto before = rebuilds();
  // Each change cancels the pending work item and schedules a new one. With changes at 0, 0.3 and
  // 0.6 s, only the last one runs, at 1.3 s: nothing has run at 1.29 s and exactly one refresh has
  // run at 1.31 s.
  auto a = addMic("A");
  loop.advanceSeconds(0.3);
  auto b = addMic("B");
  loop.advanceSeconds(0.3);
  sim.removeDevice(a);
  loop.advanceSeconds(0.69);
  EXPECT_EQ(spy.count(), 0);
  loop.advanceSeconds(0.02);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(m.devices().size(), 2u);
  // Neither the selection nor the virtual microphone changed.
  EXPECT_EQ(rebuilds(), before);
}

// Nothing is selected and no UID is stored, so a newly listed mic stays unselected and nothing is
// rebuilt.
TEST_F(AudioInputDevicesTest, AnArrivingVirtualMicRebuildsAndANewDeviceIsNotSelectedByItself) {
  auto& m = launch();
  EXPECT_FALSE(m.selectedDeviceID());
  const auto before = rebuilds();
  addMic("Desk Mic");
  loop.advanceSeconds(0.8);
  EXPECT_EQ(m.devices().size(), 1u);
  EXPECT_FALSE(m.selectedDeviceID());
  EXPECT_EQ(rebuilds(), before);

  // The virtual mic being installed flips virtualMicInstalled_, which makes the debounced work
  // item rebuild once even though the selection did not change.
  addVirtualMic();
  loop.advanceSeconds(0.8);
  EXPECT_TRUE(m.virtualMicInstalled());
  EXPECT_EQ(rebuilds(), before + 1);
}

}  // namespace
}  // namespace orvella
