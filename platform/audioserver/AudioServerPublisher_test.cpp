// The host's devices as the program sees them, through the device and property API: the real
// driver bundle loaded by the host, published into a registry, used by UID like any device.
#include "platform/audioserver/AudioServerPublisher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "platform/audioserver/PlugInFolder.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::audioserver {
namespace {

// The driver bundle is taken as two levels above the test driver's executable directory; folder_
// is built from it, and its path() becomes the host's plug-in folder.
const std::filesystem::path kDriverBundle =
    std::filesystem::path(ORVELLA_TEST_DRIVER_EXECUTABLE_DIR).parent_path().parent_path();

// Builds the address most queries here use: global scope, main element, the given selector.
AudioObjectPropertyAddress global(AudioObjectPropertySelector s) {
  return {s, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

class AudioServerPublisherTest : public ::testing::Test {
 protected:
  // Drivers load before the publisher is made, so the sync() its constructor runs at once already
  // finds the devices; the test stops if the first driver did not load.
  void SetUp() override {
    ASSERT_TRUE(host_->loadDrivers().at(0).loaded);
    publisher_ = std::make_unique<AudioServerPublisher>(host_, hardware_);
  }

  // Resolves a UID through the system object's translate property, passing the UID as qualifier;
  // id starts at 0 so tests can check a missing device against 0.
  AudioObjectID deviceWithUID(const std::string& uid) {
    AudioPropertyValue qualifier = uid;
    std::uint32_t id = 0;
    EXPECT_EQ(hardware_->getPropertyData(kAudioObjectSystemObject, global(kAudioHardwarePropertyTranslateUIDToDevice),
                                         id, &qualifier),
              0);
    return id;
  }
  // Reads the system object's device list, which the first test shows leaves the hidden feeder
  // out.
  std::vector<AudioObjectID> deviceList() {
    std::vector<AudioObjectID> ids;
    EXPECT_EQ(hardware_->getPropertyData(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices), ids), 0);
    return ids;
  }

  // Declaration order matters: folder_ and hardware_ are built before host_'s initialiser reads
  // them. publisher_, declared last, is destroyed first, so it unregisters and withdraws its
  // objects while host_ and hardware_ still exist.
  rt::DeterministicLoop loop_;
  PlugInFolder folder_{kDriverBundle};
  std::shared_ptr<AudioHardware> hardware_ = AudioHardware::create();
  std::shared_ptr<AudioServerHost> host_ =
      std::make_shared<AudioServerHost>(AudioServerPublisher::hostOptions(folder_.path(), hardware_));
  std::unique_ptr<AudioServerPublisher> publisher_;
};

TEST_F(AudioServerPublisherTest, TheProgramFindsTheMicrophoneAndTheHiddenFeederByUID) {
  const AudioObjectID mic = deviceWithUID("OrvellaMicDevice_UID");
  const AudioObjectID feeder = deviceWithUID("OrvellaMicFeeder_UID");
  ASSERT_NE(mic, 0u);
  ASSERT_NE(feeder, 0u);
  // The feeder resolves by UID yet is absent from the list, so hiding filters the device list but
  // not UID lookup.
  EXPECT_EQ(deviceList(), std::vector<AudioObjectID>{mic}) << "the feeder is hidden from the device list";

  std::string name, uid;
  EXPECT_EQ(hardware_->getPropertyData(mic, global(kAudioObjectPropertyName), name), 0);
  EXPECT_EQ(name, "Orvella Mic");
  EXPECT_EQ(hardware_->getPropertyData(feeder, global(kAudioDevicePropertyDeviceUID), uid), 0);
  EXPECT_EQ(uid, "OrvellaMicFeeder_UID");
  AudioStreamConfiguration input;
  EXPECT_EQ(hardware_->getPropertyData(mic, {kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput, 0},
                                       input),
            0);
  EXPECT_EQ(input.bufferChannels, std::vector<std::uint32_t>{2});
  AudioStreamConfiguration output;
  EXPECT_EQ(hardware_->getPropertyData(mic, {kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput, 0},
                                       output),
            0);
  EXPECT_TRUE(output.bufferChannels.empty());
  std::vector<AudioObjectID> streams;
  EXPECT_EQ(hardware_->getPropertyData(mic, {kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput, 0}, streams),
            0);
  ASSERT_EQ(streams.size(), 1u);
  // The stream's owner must be the mic's registry id, which holds only because hostOptions() made
  // the host take its ids from the registry.
  std::uint32_t owner = 0;
  EXPECT_EQ(hardware_->getPropertyData(streams[0], global(kAudioObjectPropertyOwner), owner), 0);
  EXPECT_EQ(owner, mic) << "ids inside property data are the registry's";
  double rate = 0;
  EXPECT_EQ(hardware_->getPropertyData(mic, global(kAudioDevicePropertyNominalSampleRate), rate), 0);
  EXPECT_EQ(rate, 48000.0);
  // The feeder mirrors the mic: two output channels and no input.
  auto device = hardware_->device(feeder);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->channelCount(kAudioObjectPropertyScopeOutput), 2u);
  EXPECT_EQ(device->channelCount(kAudioObjectPropertyScopeInput), 0u);
}

TEST_F(AudioServerPublisherTest, LoopbackAndRunningSomewhereThroughTheDeviceAPI) {
  const AudioObjectID mic = deviceWithUID("OrvellaMicDevice_UID");
  const AudioObjectID feeder = deviceWithUID("OrvellaMicFeeder_UID");
  std::vector<std::uint32_t> runningNotices;
  AudioObjectPropertyListenerID listener = 0;
  ASSERT_EQ(hardware_->addPropertyListener(mic, global(kAudioDevicePropertyDeviceIsRunningSomewhere),
                                           rt::DispatchQueue::main(),
                                           [&](AudioObjectID, const std::vector<AudioObjectPropertyAddress>&) {
                                             // running starts at 9, neither 0 nor 1, so a failed
                                             // read inside the notice would show in
                                             // runningNotices.
                                             std::uint32_t running = 9;
                                             hardware_->getPropertyData(
                                                 mic, global(kAudioDevicePropertyDeviceIsRunningSomewhere), running);
                                             runningNotices.push_back(running);
                                           },
                                           listener),
            0);

  // The engine plays a ramp into the feeder (non-interleaved, left and right apart).
  std::optional<std::int64_t> firstPlayed;
  // played counts frames across all cycles, so the ramp runs unbroken from cycle to cycle; frame n
  // carries n + 1, so every played frame differs from silence (0).
  std::uint32_t played = 0;
  AudioDeviceIOProcID playerID = 0, recorderID = 0;
  ASSERT_EQ(hardware_->device(feeder)->startIO(
                [&](const AudioIOCycle& cycle, const AudioBufferList* input, AudioBufferList* output) {
                  ASSERT_EQ(input, nullptr);
                  ASSERT_EQ(output->numberBuffers, 2u);
                  if (!firstPlayed) firstPlayed = cycle.sampleTime;
                  auto* left = static_cast<float*>(output->buffers[0].data);
                  auto* right = static_cast<float*>(output->buffers[1].data);
                  for (std::uint32_t i = 0; i < cycle.frameCount; ++i, ++played) {
                    left[i] = float(played + 1);
                    right[i] = -float(played + 1);
                  }
                },
                playerID),
            0);
  std::vector<float> left, right;
  std::optional<std::int64_t> firstRecorded;  // sample times start below zero
  ASSERT_EQ(hardware_->device(mic)->startIO(
                [&](const AudioIOCycle& cycle, const AudioBufferList* input, AudioBufferList* output) {
                  ASSERT_EQ(output, nullptr);
                  ASSERT_EQ(input->numberBuffers, 2u);
                  if (!firstRecorded) firstRecorded = cycle.sampleTime;
                  const auto* l = static_cast<const float*>(input->buffers[0].data);
                  const auto* r = static_cast<const float*>(input->buffers[1].data);
                  left.insert(left.end(), l, l + cycle.frameCount);
                  right.insert(right.end(), r, r + cycle.frameCount);
                },
                recorderID),
            0);
  // Half a second of loop time drives both procs; the mic's running state goes from 0 to 1 once,
  // so exactly one notice reading 1 has arrived.
  loop_.advanceSeconds(0.5);
  EXPECT_EQ(runningNotices, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(hardware_->device(mic)->isRunningSomewhere());

  ASSERT_TRUE(firstPlayed && firstRecorded);
  // The delay is the gap between the two first sample times. The recorder hears silence for delay
  // frames, then recorded frame f holds f - delay + 1: with delay 1536, frame 1535 is 0, frame
  // 1536 is 1 and frame 1537 is 2, and right carries the negated values.
  const std::int64_t delay = *firstPlayed - *firstRecorded;
  EXPECT_EQ(delay, 1536);
  // Requires well over the delay in recorded frames, so the ramp itself is checked and not only
  // the silence.
  ASSERT_GT(left.size(), std::size_t(delay) + 10000);
  for (std::size_t f = 0; f < left.size(); ++f) {
    const float expected = f < std::size_t(delay) ? 0.0f : float(f - delay + 1);
    ASSERT_EQ(left[f], expected) << f;
    ASSERT_EQ(right[f], -expected) << f;
  }

  // Stopping the recorder ends the mic's I/O, so a second notice reads 0, while the feeder keeps
  // running on its player.
  ASSERT_EQ(hardware_->device(mic)->stopIO(recorderID), 0);
  loop_.runUntilIdle();
  EXPECT_EQ(runningNotices, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_TRUE(hardware_->device(feeder)->isRunningSomewhere()) << "the player still runs";
  hardware_->device(feeder)->stopIO(playerID);
  hardware_->removePropertyListener(listener);
}

TEST_F(AudioServerPublisherTest, RateChangesAndReloadsReachTheAPIsListeners) {
  const AudioObjectID mic = deviceWithUID("OrvellaMicDevice_UID");
  int rateNotices = 0, listNotices = 0;
  AudioObjectPropertyListenerID a = 0, b = 0;
  ASSERT_EQ(hardware_->addPropertyListener(mic, global(kAudioDevicePropertyNominalSampleRate),
                                           rt::DispatchQueue::main(),
                                           [&](AudioObjectID, const auto&) { ++rateNotices; }, a),
            0);
  ASSERT_EQ(hardware_->addPropertyListener(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices),
                                           rt::DispatchQueue::main(),
                                           [&](AudioObjectID, const auto&) { ++listNotices; }, b),
            0);
  // Notices go to the main queue, so rateNotices rises only after runUntilIdle() runs the loop.
  ASSERT_EQ(hardware_->setPropertyData(mic, global(kAudioDevicePropertyNominalSampleRate), AudioPropertyValue(44100.0)),
            0);
  loop_.runUntilIdle();
  double rate = 0;
  EXPECT_EQ(hardware_->getPropertyData(mic, global(kAudioDevicePropertyNominalSampleRate), rate), 0);
  EXPECT_EQ(rate, 44100.0);
  EXPECT_EQ(rateNotices, 1);

  // Changing the bundle's short version turns the reload into an update. The test then expects the
  // same UID under a new id, the old id gone from the registry, at least one device-list notice,
  // and the rate back at 48000 rather than the 44100 set above.
  setShortVersion(folder_.path() / "OrvellaMic.driver", "1.0.1");  // an update
  host_->reloadDrivers();
  loop_.runUntilIdle();
  EXPECT_GE(listNotices, 1);
  const AudioObjectID reloaded = deviceWithUID("OrvellaMicDevice_UID");
  EXPECT_NE(reloaded, mic);
  EXPECT_EQ(deviceList(), std::vector<AudioObjectID>{reloaded});
  EXPECT_EQ(hardware_->device(mic), nullptr);
  EXPECT_EQ(hardware_->getPropertyData(reloaded, global(kAudioDevicePropertyNominalSampleRate), rate), 0);
  EXPECT_EQ(rate, 48000.0) << "the fresh copy starts at its initial rate";
  hardware_->removePropertyListener(b);
}

}  // namespace
}  // namespace orvella::audioserver
