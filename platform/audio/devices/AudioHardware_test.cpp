/*
 * Tests the AudioHardware registry through SimulatedAudioHardware: device listing and default
 * choice, UID translation, listener delivery on the main queue, wildcard listeners on device
 * properties, providers publishing their own objects into the shared id space, and what the system
 * object answers. Each test runs under a DeterministicLoop, so queued work and listener callbacks
 * run only when loop.runUntilIdle() drains them.
 */
#include "platform/audio/devices/AudioHardware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

// Every system-object address used here is global scope, element 0.
constexpr AudioObjectPropertyAddress kDevices{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
constexpr AudioObjectPropertyAddress kDefaultInput{kAudioHardwarePropertyDefaultInputDevice,
                                                   kAudioObjectPropertyScopeGlobal, 0};
constexpr AudioObjectPropertyAddress kDefaultOutput{kAudioHardwarePropertyDefaultOutputDevice,
                                                    kAudioObjectPropertyScopeGlobal, 0};
constexpr AudioObjectPropertyAddress kTranslate{kAudioHardwarePropertyTranslateUIDToDevice,
                                                kAudioObjectPropertyScopeGlobal, 0};

// The UID is built from the name, so "Mic" becomes "Mic_UID", which the translation test relies
// on.
SimulatedDeviceConfig device(std::string name, std::uint32_t in, std::uint32_t out, bool hidden = false) {
  SimulatedDeviceConfig c;
  c.uid = name + "_UID";
  c.name = std::move(name);
  c.inputChannels = in;
  c.outputChannels = out;
  c.hidden = hidden;
  return c;
}

// A failed read is recorded as a test failure, and whatever ids holds is still returned.
std::vector<AudioObjectID> deviceList(const AudioHardware& hw) {
  std::vector<AudioObjectID> ids;
  EXPECT_EQ(hw.getPropertyData(kAudioObjectSystemObject, kDevices, ids), kAudioHardwareNoError);
  return ids;
}

AudioObjectID readID(const AudioHardware& hw, const AudioObjectPropertyAddress& address) {
  // 99 is a sentinel that shows whether the call wrote its output at all.
  std::uint32_t id = 99;
  EXPECT_EQ(hw.getPropertyData(kAudioObjectSystemObject, address, id), kAudioHardwareNoError);
  return id;
}

// Members are built in declaration order, so the loop exists before the registry and simulator and
// outlives them.
struct Fixture : ::testing::Test {
  rt::DeterministicLoop loop;
  std::shared_ptr<AudioHardware> hw = AudioHardware::create();
  SimulatedAudioHardware sim{hw};
};

using AudioHardwareTest = Fixture;

TEST_F(AudioHardwareTest, ListsVisibleDevicesInOrderAndPicksDefaults) {
  // With no devices the list is empty and the default input reads as kAudioObjectUnknown rather
  // than failing.
  EXPECT_TRUE(deviceList(*hw).empty());
  EXPECT_EQ(readID(*hw, kDefaultInput), kAudioObjectUnknown);

  auto speakers = sim.addDevice(device("Speakers", 0, 2));
  auto feeder = sim.addDevice(device("Feeder", 0, 2, /*hidden=*/true));
  auto mic = sim.addDevice(device("Mic", 1, 0));
  auto usb = sim.addDevice(device("USB Mic", 2, 0));

  // The hidden Feeder is left out, and the list keeps insertion order: Speakers, Mic, USB Mic.
  EXPECT_EQ(deviceList(*hw), (std::vector<AudioObjectID>{speakers->objectID(), mic->objectID(), usb->objectID()}));
  std::uint32_t size = 0;
  ASSERT_EQ(hw->getPropertyDataSize(kAudioObjectSystemObject, kDevices, size), kAudioHardwareNoError);
  EXPECT_EQ(size, 12u);  // three 4-byte ids

  // Automatic defaults: the first listed device with channels in the scope.
  EXPECT_EQ(readID(*hw, kDefaultInput), mic->objectID());
  // Mic comes before USB Mic, so it is the automatic input; Speakers is the only visible device
  // with outputs.
  EXPECT_EQ(readID(*hw, kDefaultOutput), speakers->objectID());
  // An explicit choice overrides the automatic one until that device goes.
  ASSERT_EQ(sim.makeDefault(usb, kAudioObjectPropertyScopeInput), kAudioHardwareNoError);
  EXPECT_EQ(readID(*hw, kDefaultInput), usb->objectID());
  // An output-only or hidden device cannot be the default input.
  EXPECT_NE(hw->setPropertyData(kAudioObjectSystemObject, kDefaultInput, std::uint32_t{speakers->objectID()}),
            kAudioHardwareNoError);
  // Feeder has output channels but is hidden, so it is refused.
  EXPECT_NE(sim.makeDefault(feeder, kAudioObjectPropertyScopeOutput), kAudioHardwareNoError);
  // Removing the default falls back to the automatic choice.
  sim.removeDevice(usb);
  // The explicit choice is not kept once its device is removed; the automatic rule picks Mic
  // again.
  EXPECT_EQ(readID(*hw, kDefaultInput), mic->objectID());
}

TEST_F(AudioHardwareTest, TranslatesUIDsOfHiddenDevicesToo) {
  auto feeder = sim.addDevice(device("Feeder", 0, 2, /*hidden=*/true));
  auto mic = sim.addDevice(device("Mic", 1, 0));
  struct Case {
    AudioPropertyValue qualifier;
    OSStatus status;
    AudioObjectID id;
  } cases[] = {
      {std::string("Feeder_UID"), kAudioHardwareNoError, feeder->objectID()},
      {std::string("Mic_UID"), kAudioHardwareNoError, mic->objectID()},
      {std::string("mic_uid"), kAudioHardwareNoError, kAudioObjectUnknown},  // exact match only
      {std::uint32_t{4}, kAudioHardwareBadPropertySizeError, 99},            // not a string reference
  };
  for (const auto& c : cases) {
    std::uint32_t id = 99;
    // The qualifier carries the UID; an unknown UID still succeeds but yields kAudioObjectUnknown,
    // while a non-string qualifier fails and leaves id at 99.
    EXPECT_EQ(hw->getPropertyData(kAudioObjectSystemObject, kTranslate, id, &c.qualifier), c.status);
    EXPECT_EQ(id, c.id);
  }
  std::uint32_t id = 99;
  // Leaving out the qualifier is also a size error.
  EXPECT_EQ(hw->getPropertyData(kAudioObjectSystemObject, kTranslate, id), kAudioHardwareBadPropertySizeError);
}

TEST_F(AudioHardwareTest, HotPlugReachesListenersOnTheMainThread) {
  std::vector<std::pair<AudioObjectID, std::vector<AudioObjectPropertyAddress>>> heard;
  bool allOnMain = true;
  AudioObjectPropertyListenerID listener = 0;
  ASSERT_EQ(hw->addPropertyListener(kAudioObjectSystemObject, kDevices, rt::DispatchQueue::main(),
                                    [&](AudioObjectID object, const auto& addresses) {
                                      // One callback off the main queue makes allOnMain false for
                                      // good.
                                      allOnMain = allOnMain && rt::DispatchQueue::main().isCurrent();
                                      heard.emplace_back(object, addresses);
                                    },
                                    listener),
            kAudioHardwareNoError);
  AudioObjectPropertyListenerID defaultsListener = 0;
  int defaultInputChanges = 0;
  ASSERT_EQ(hw->addPropertyListener(kAudioObjectSystemObject, kDefaultInput, rt::DispatchQueue::main(),
                                    [&](AudioObjectID, const auto&) { ++defaultInputChanges; }, defaultsListener),
            kAudioHardwareNoError);

  // Plugging a device in, from another queue, reaches the listener only when the main queue runs.
  rt::DispatchQueue hotplug("orvella.test.hotplug");
  std::shared_ptr<SimulatedAudioDevice> mic;
  // A single runUntilIdle() runs both the hotplug work and the delivery on the main queue.
  hotplug.async([&] { mic = sim.addDevice(device("Mic", 1, 0)); });
  loop.runUntilIdle();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, kAudioObjectSystemObject);
  // The notice names the system object and only the devices address.
  EXPECT_EQ(heard[0].second, std::vector<AudioObjectPropertyAddress>{kDevices});
  // Mic is the first input device, so the default input changes as well and its listener hears it
  // once.
  EXPECT_EQ(defaultInputChanges, 1);

  // A hidden device changes nothing that is listed.
  sim.addDevice(device("Feeder", 0, 2, /*hidden=*/true));
  loop.runUntilIdle();
  // The hidden device leaves the listed devices unchanged, so no further notice arrives.
  EXPECT_EQ(heard.size(), 1u);

  sim.removeDevice(mic);
  loop.runUntilIdle();
  EXPECT_EQ(heard.size(), 2u);
  // Removing Mic changes both the list and the default input.
  EXPECT_EQ(defaultInputChanges, 2);
  EXPECT_TRUE(allOnMain);

  // A removed listener hears nothing more, even of a change already on its way.
  sim.addDevice(device("Other", 1, 0));
  // The listener is removed after the change is queued but before the loop delivers it.
  ASSERT_EQ(hw->removePropertyListener(listener), kAudioHardwareNoError);
  loop.runUntilIdle();
  EXPECT_EQ(heard.size(), 2u);
  // A second removal of the same listener id reports a bad object.
  EXPECT_EQ(hw->removePropertyListener(listener), kAudioHardwareBadObjectError);
}

TEST_F(AudioHardwareTest, DeviceListenersMatchWildcardsAndEndWithTheDevice) {
  SimulatedDeviceConfig config = device("Mic", 1, 0);
  // Two input volume controls, on elements 1 and 2.
  config.volumeControls = {SimulatedVolumeControl{kAudioObjectPropertyScopeInput, 1, true, true, -10, 10, 0.5f},
                           SimulatedVolumeControl{kAudioObjectPropertyScopeInput, 2, true, true, -10, 10, 0.5f}};
  auto mic = sim.addDevice(config);
  std::vector<AudioObjectPropertyAddress> heard;
  AudioObjectPropertyListenerID id = 0;
  // The wildcard element lets one listener cover both controls.
  const AudioObjectPropertyAddress anyVolume{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeInput,
                                             kAudioObjectPropertyElementWildcard};
  ASSERT_EQ(hw->addPropertyListener(mic->objectID(), anyVolume, rt::DispatchQueue::main(),
                                    [&](AudioObjectID, const auto& a) { heard.insert(heard.end(), a.begin(), a.end()); },
                                    id),
            kAudioHardwareNoError);
  // Setting decibels on element 2 is reported as the scalar address of that element, the only form
  // the listener's pattern matches.
  ASSERT_EQ(hw->setPropertyData(mic->objectID(), {kAudioDevicePropertyVolumeDecibels, kAudioObjectPropertyScopeInput, 2},
                                0.0f),
            kAudioHardwareNoError);
  loop.runUntilIdle();
  // The decibel change is heard as the scalar change it is; the decibel address did not match.
  EXPECT_EQ(heard, (std::vector<AudioObjectPropertyAddress>{
                       {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeInput, 2}}));

  const AudioObjectID gone = mic->objectID();
  sim.removeDevice(mic);
  // After removal the old id has no properties and reads fail with a bad object error.
  EXPECT_FALSE(hw->hasProperty(gone, {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0}));
  std::string uid;
  EXPECT_EQ(hw->getPropertyData(gone, {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0}, uid),
            kAudioHardwareBadObjectError);
  EXPECT_EQ(hw->removePropertyListener(id), kAudioHardwareBadObjectError);  // dropped with the device
  // New listeners on a removed id are refused, so they cannot wait on an object that will never
  // report.
  EXPECT_EQ(hw->addPropertyListener(gone, anyVolume, rt::DispatchQueue::main(), [](auto, const auto&) {}, id),
            kAudioHardwareBadObjectError);
}

// A provider with objects of its own, as the audio-server host publishes a driver's streams.
class FakeStream final : public AudioObject {
 public:
  explicit FakeStream(AudioObjectID owner) : owner_(owner) {}
  AudioClassID classID() const override { return kAudioStreamClassID; }
  bool hasProperty(const AudioObjectPropertyAddress& a) const override {
    return a.selector == kAudioObjectPropertyOwner || a.selector == kAudioObjectPropertyClass;
  }
  OSStatus isPropertySettable(const AudioObjectPropertyAddress& a, bool& settable) const override {
    settable = false;
    return hasProperty(a) ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
  }
  OSStatus getPropertyData(const AudioObjectPropertyAddress& a, const AudioPropertyValue*,
                           AudioPropertyValue& v) const override {
    // The owner is returned as a uint32, so a caller reading it into a string gets a size error.
    if (a.selector == kAudioObjectPropertyOwner) v = owner_;
    else if (a.selector == kAudioObjectPropertyClass) v = kAudioStreamClassID;
    else return kAudioHardwareUnknownPropertyError;
    return kAudioHardwareNoError;
  }
  OSStatus setPropertyData(const AudioObjectPropertyAddress&, const AudioPropertyValue*,
                           const AudioPropertyValue&) override {
    return kAudioHardwareIllegalOperationError;
  }
  // Goes through AudioObject::propertiesChanged, so it reaches listeners only while the stream is
  // published.
  void announce() const { propertiesChanged({{kAudioObjectPropertyOwner, kAudioObjectPropertyScopeGlobal, 0}}); }

 private:
  AudioObjectID owner_;
};

TEST_F(AudioHardwareTest, ProvidersShareOneIdSpaceAndReserveIdsBeforePublishing) {
  auto mic = sim.addDevice(device("Mic", 1, 0));
  const AudioObjectID ownerID = hw->allocateObjectID();
  const AudioObjectID streamID = hw->allocateObjectID();
  EXPECT_NE(ownerID, streamID);
  EXPECT_NE(ownerID, mic->objectID());
  EXPECT_NE(ownerID, kAudioObjectSystemObject);

  auto stream = std::make_shared<FakeStream>(ownerID);
  // Publishing under an id that allocateObjectID() did not reserve fails, here the id of an
  // existing device.
  EXPECT_EQ(hw->publish(stream, mic->objectID()), kAudioHardwareBadObjectError);  // not reserved
  ASSERT_EQ(hw->publish(stream, streamID), kAudioHardwareNoError);
  EXPECT_EQ(stream->objectID(), streamID);
  // An object can be published only once.
  EXPECT_EQ(hw->publish(stream), kAudioHardwareBadObjectError);  // already published
  EXPECT_EQ(deviceList(*hw), std::vector<AudioObjectID>{mic->objectID()});  // streams are not devices

  std::uint32_t owner = 0;
  EXPECT_EQ(hw->getPropertyData(streamID, {kAudioObjectPropertyOwner, kAudioObjectPropertyScopeGlobal, 0}, owner),
            kAudioHardwareNoError);
  EXPECT_EQ(owner, ownerID);
  std::string wrongType;
  EXPECT_EQ(hw->getPropertyData(streamID, {kAudioObjectPropertyOwner, kAudioObjectPropertyScopeGlobal, 0}, wrongType),
            kAudioHardwareBadPropertySizeError);
  // device() yields null for objects that are not devices.
  EXPECT_EQ(hw->device(streamID), nullptr);

  int heard = 0;
  AudioObjectPropertyListenerID id = 0;
  // A listener with wildcards in all three fields hears any change on the stream.
  ASSERT_EQ(hw->addPropertyListener(streamID, {kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                                               kAudioObjectPropertyElementWildcard},
                                    rt::DispatchQueue::main(), [&](AudioObjectID, const auto&) { ++heard; }, id),
            kAudioHardwareNoError);
  stream->announce();
  loop.runUntilIdle();
  EXPECT_EQ(heard, 1);
  hw->withdraw(streamID);
  // After withdraw() the announcement reaches no listener, so heard stays at 1.
  stream->announce();  // no longer published: nobody hears it
  loop.runUntilIdle();
  EXPECT_EQ(heard, 1);
}

TEST_F(AudioHardwareTest, SystemObjectAnswersOnlyItsOwnProperties) {
  bool settable = true;
  EXPECT_EQ(hw->isPropertySettable(kAudioObjectSystemObject, kDevices, settable), kAudioHardwareNoError);
  EXPECT_FALSE(settable);
  EXPECT_EQ(hw->isPropertySettable(kAudioObjectSystemObject, kDefaultInput, settable), kAudioHardwareNoError);
  EXPECT_TRUE(settable);
  // A device property is not answered by the system object.
  EXPECT_FALSE(hw->hasProperty(kAudioObjectSystemObject, {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0}));
  // The devices property exists only on element 0.
  EXPECT_FALSE(hw->hasProperty(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 1}));
  std::uint32_t value = 0;
  EXPECT_EQ(hw->getPropertyData(kAudioObjectSystemObject, {fourCC("zzzz"), kAudioObjectPropertyScopeGlobal, 0}, value),
            kAudioHardwareUnknownPropertyError);
  // The device list is read-only, unlike the default devices.
  EXPECT_EQ(hw->setPropertyData(kAudioObjectSystemObject, kDevices, std::uint32_t{0}),
            kAudioHardwareIllegalOperationError);
  // An id that names no object gives a bad object error.
  EXPECT_EQ(hw->getPropertyData(12345, kDevices, value), kAudioHardwareBadObjectError);
  EXPECT_EQ(fourCCText(kAudioHardwareBadPropertySizeError), "'!siz'");
}

}  // namespace
}  // namespace orvella
