/*
 * ProviderTest gives each test a fresh AudioHardware, connects the PipeWire provider to it and
 * waits for one synchronize before the test body runs; it skips when no session answers. Sinks the
 * test creates with pw-cli are kept in nodes_ and destroyed at teardown. Lookups go through the
 * registry's UID translation and device list.
 */
#pragma once
// A test fixture with the PipeWire provider publishing into a registry of the test's own, and null
// sinks made with pw-cli that go at the end. Tests only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/audio/devices/AudioHardware.h"
#include "platform/pipewire/PipeWireAudioHardware.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire::testing {

// A zero-initialized flag, so a read that leaves it untouched counts as not running.
inline bool runningSomewhere(const AudioHardware& hardware, AudioObjectID device) {
  std::uint32_t v = 0;
  hardware.getPropertyData(device, {kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal, 0}, v);
  return v != 0;
}

// The device `hardware` publishes under `uid`; kAudioObjectUnknown while there is none.
inline AudioObjectID deviceWithUID(const AudioHardware& hardware, const std::string& uid) {
  // The UID travels as the qualifier of the translation property.
  const AudioPropertyValue qualifier = uid;
  std::uint32_t id = kAudioObjectUnknown;
  hardware.getPropertyData(kAudioObjectSystemObject,
                           {kAudioHardwarePropertyTranslateUIDToDevice, kAudioObjectPropertyScopeGlobal, 0}, id, &qualifier);
  return id;
}

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    std::string error;
    provider_ = PipeWireAudioHardware::connect(hardware_, &error);
    ASSERT_TRUE(provider_) << error;
    ASSERT_TRUE(provider_->synchronize());
  }
  void TearDown() override {
    // Destroys every sink still listed, by name.
    for (const auto& name : nodes_) run({"pw-cli", "destroy", name});
  }

  void createSink(const std::string& name, const std::string& description, const std::string& mediaClass = "Audio/Sink") {
    // Recorded before creation, so a node made by a failing call is still destroyed after the
    // ASSERT returns early.
    nodes_.push_back(name);
    // object.linger=true keeps the node after pw-cli's own connection closes, which is why
    // TearDown must destroy it.
    const auto r = run({"pw-cli", "create-node", "adapter",
                        "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=\"" + description +
                            "\" media.class=" + mediaClass + " object.linger=true audio.position=[FL FR] }"});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // For a test that removes the node itself, so TearDown does not destroy it again.
  void forgetNode(const std::string& name) { std::erase(nodes_, name); }

  AudioObjectID deviceWithUID(const std::string& uid) const { return testing::deviceWithUID(*hardware_, uid); }
  // Waits for the device to appear; kAudioObjectUnknown when it does not.
  AudioObjectID awaitDevice(const std::string& uid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    // waitFor only reports a bool, so the lookup is repeated; after a timeout it yields
    // kAudioObjectUnknown.
    waitFor([&] { return deviceWithUID(uid) != kAudioObjectUnknown; }, timeout);
    return deviceWithUID(uid);
  }
  bool listed(AudioObjectID id) const {
    std::vector<AudioObjectID> ids;
    hardware_->getPropertyData(kAudioObjectSystemObject,
                               {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}, ids);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  bool runningSomewhere(AudioObjectID id) const { return testing::runningSomewhere(*hardware_, id); }

  // Made before SetUp, so connect publishes into this test's own registry.
  std::shared_ptr<AudioHardware> hardware_ = AudioHardware::create();
  std::unique_ptr<PipeWireAudioHardware> provider_;
  std::vector<std::string> nodes_;
};

}  // namespace orvella::pipewire::testing
