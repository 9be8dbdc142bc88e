/*
 * Tests the simulated devices through the AudioHardware registry the way a client sees them.
 * Properties are read and written by address on the device's object ID. IO is started with a
 * callback, and the tests advance the fixture's deterministic loop so cycles run. The
 * default-device installer is checked against the system object's default input and output. Each
 * fixture gets a fresh registry, and the last test builds its own registry for each directory it
 * tries.
 */
#include "platform/audio/devices/SimulatedAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/audio/devices/SimulatedDefaultDevices.h"
#include "platform/audio/devices/WavSignalSource.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

// Short names for the three scopes used in the property addresses below.
constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;

// Each test gets its own registry and provider, so object IDs and defaults from one test never
// reach another.
struct Fixture : ::testing::Test {
  rt::DeterministicLoop loop;
  std::shared_ptr<AudioHardware> hw = AudioHardware::create();
  SimulatedAudioHardware sim{hw};
};

using SimulatedDeviceTest = Fixture;

TEST_F(SimulatedDeviceTest, AnswersTheDevicePropertiesThatClientsRead) {
  SimulatedDeviceConfig c;
  c.name = "USB Mic";
  c.uid = "USBMic_UID";
  c.inputChannels = 2;
  // The first field is the nominal sample rate, which the test reads back as 44100 below.
  c.clock = {44100, 256, 0};
  auto mic = sim.addDevice(c);
  const AudioObjectID id = mic->objectID();

  std::string text;
  EXPECT_EQ(hw->getPropertyData(id, {kAudioDevicePropertyDeviceUID, kGlobal, 0}, text), kAudioHardwareNoError);
  EXPECT_EQ(text, "USBMic_UID");
  EXPECT_EQ(hw->getPropertyData(id, {kAudioObjectPropertyName, kGlobal, 0}, text), kAudioHardwareNoError);
  EXPECT_EQ(text, "USB Mic");
  std::uint32_t size = 0;
  EXPECT_EQ(hw->getPropertyDataSize(id, {kAudioDevicePropertyDeviceUID, kGlobal, 0}, size), kAudioHardwareNoError);
  EXPECT_EQ(size, 8u);  // a string reference

  AudioStreamConfiguration layout;
  EXPECT_EQ(hw->getPropertyData(id, {kAudioDevicePropertyStreamConfiguration, kIn, 0}, layout), kAudioHardwareNoError);
  EXPECT_EQ(layout.totalChannels(), 2u);
  EXPECT_EQ(hw->getPropertyData(id, {kAudioDevicePropertyStreamConfiguration, kOut, 0}, layout), kAudioHardwareNoError);
  EXPECT_EQ(layout.totalChannels(), 0u);
  EXPECT_EQ(hw->getPropertyDataSize(id, {kAudioDevicePropertyStreamConfiguration, kIn, 0}, size), kAudioHardwareNoError);
  EXPECT_EQ(size, 24u);

  double rate = 0;
  EXPECT_EQ(hw->getPropertyData(id, {kAudioDevicePropertyNominalSampleRate, kGlobal, 0}, rate), kAudioHardwareNoError);
  EXPECT_EQ(rate, 44100);
  // Starts at 9 so the check proves the call wrote the 0 rather than leaving the variable
  // untouched.
  std::uint32_t flag = 9;
  EXPECT_EQ(hw->getPropertyData(id, {kAudioDevicePropertyDeviceIsRunningSomewhere, kGlobal, 0}, flag),
            kAudioHardwareNoError);
  EXPECT_EQ(flag, 0u);
  // The UID exists only on element 0, so the same selector on element 1 is absent.
  EXPECT_FALSE(hw->hasProperty(id, {kAudioDevicePropertyDeviceUID, kGlobal, 1}));
  EXPECT_FALSE(hw->hasProperty(id, {kAudioDevicePropertyVolumeScalar, kIn, 0}));  // no volume control
  float volume = 0;
  EXPECT_EQ(hw->getPropertyData(id, {kAudioDevicePropertyVolumeScalar, kIn, 0}, volume),
            kAudioHardwareUnknownPropertyError);
  // The UID is read-only, so writing it fails even with a value of the right type.
  EXPECT_EQ(hw->setPropertyData(id, {kAudioDevicePropertyDeviceUID, kGlobal, 0}, std::string("x")),
            kAudioHardwareIllegalOperationError);
}

TEST_F(SimulatedDeviceTest, VolumeControlsLiveOnTheirElementsWithDecibelRanges) {
  SimulatedDeviceConfig c;
  c.name = "Interface";
  c.uid = "Interface_UID";
  c.inputChannels = 2;
  // Each entry gives scope, element, settable, has-decibel-range, the decibel range's two ends,
  // and a scalar; element 1 is read-only and the output control has no decibel view.
  c.volumeControls = {
      {kIn, 1, /*settable=*/false, true, -12, 30, 0.5f},
      {kIn, 2, true, true, -12, 30, 0.5f},
      {kOut, 0, true, /*hasDecibelRange=*/false, 0, 0, 0.8f},
  };
  auto dev = sim.addDevice(c);
  const AudioObjectID id = dev->objectID();
  bool settable = true;

  // Element 1: readable, not settable.
  EXPECT_TRUE(hw->hasProperty(id, {kAudioDevicePropertyVolumeScalar, kIn, 1}));
  EXPECT_EQ(hw->isPropertySettable(id, {kAudioDevicePropertyVolumeScalar, kIn, 1}, settable), kAudioHardwareNoError);
  EXPECT_FALSE(settable);
  EXPECT_EQ(hw->setPropertyData(id, {kAudioDevicePropertyVolumeScalar, kIn, 1}, 1.0f), kAudioHardwareIllegalOperationError);
  // A control on element 1 does not create one on element 0, the master element.
  EXPECT_FALSE(hw->hasProperty(id, {kAudioDevicePropertyVolumeScalar, kIn, 0}));

  // Element 2: scalar and decibels are two views of one control, clamped to their ranges.
  const AudioObjectPropertyAddress scalar{kAudioDevicePropertyVolumeScalar, kIn, 2};
  const AudioObjectPropertyAddress decibels{kAudioDevicePropertyVolumeDecibels, kIn, 2};
  AudioValueRange range;
  EXPECT_EQ(hw->getPropertyData(id, {kAudioDevicePropertyVolumeRangeDecibels, kIn, 2}, range), kAudioHardwareNoError);
  EXPECT_EQ(range, (AudioValueRange{-12, 30}));
  // Scalar and decibels map linearly over the range -12 to 30 dB. Writing scalar 0.25 gives -12 +
  // 0.25 × 42 = -1.5 dB. Writing 9 dB gives (9 + 12) / 42 = 0.5. Values outside either range clamp
  // to its ends.
  struct Case {
    AudioObjectPropertyAddress address;
    float written;
    float scalar;
    float decibels;
  } cases[] = {
      {scalar, 1.7f, 1.0f, 30.0f},  {scalar, -0.2f, 0.0f, -12.0f}, {scalar, 0.25f, 0.25f, -1.5f},
      {decibels, 40.0f, 1.0f, 30.0f}, {decibels, -50.0f, 0.0f, -12.0f}, {decibels, 9.0f, 0.5f, 9.0f},
  };
  for (const auto& k : cases) {
    ASSERT_EQ(hw->setPropertyData(id, k.address, k.written), kAudioHardwareNoError);
    float s = -1, d = -1;
    EXPECT_EQ(hw->getPropertyData(id, scalar, s), kAudioHardwareNoError);
    EXPECT_EQ(hw->getPropertyData(id, decibels, d), kAudioHardwareNoError);
    EXPECT_FLOAT_EQ(s, k.scalar) << k.written;
    EXPECT_NEAR(d, k.decibels, 1e-4) << k.written;
  }
  EXPECT_EQ(hw->setPropertyData(id, scalar, 0.5), kAudioHardwareBadPropertySizeError);  // a double, not a float

  // An output control without a decibel range has only the scalar.
  EXPECT_TRUE(hw->hasProperty(id, {kAudioDevicePropertyVolumeScalar, kOut, 0}));
  EXPECT_FALSE(hw->hasProperty(id, {kAudioDevicePropertyVolumeDecibels, kOut, 0}));
  EXPECT_FALSE(hw->hasProperty(id, {kAudioDevicePropertyVolumeRangeDecibels, kOut, 0}));
}

// Element 0 is the master for all input channels, and element 2 scales channel 2 only. Channel 1
// has no control of its own, so it gets the master gain alone.
TEST_F(SimulatedDeviceTest, InputVolumeScalesTheSignalPerChannel) {
  SimulatedDeviceConfig c;
  c.name = "Mic";
  c.uid = "Mic_UID";
  c.inputChannels = 2;
  c.volumeControls = {{kIn, 0, true, true, -20, 20, 0.5f}, {kIn, 2, true, false, 0, 0, 0.5f}};
  // A constant 0.5 on every sample makes the expected level depend only on the gains.
  c.source = std::make_shared<GeneratedSignalSource>([](std::int64_t, std::uint32_t n, float* out) {
    for (std::uint32_t i = 0; i < n; ++i) out[i] = 0.5f;
  });
  auto mic = sim.addDevice(c);
  ASSERT_EQ(hw->setPropertyData(mic->objectID(), {kAudioDevicePropertyVolumeDecibels, kIn, 0}, -6.0f),
            kAudioHardwareNoError);
  float left = 0, right = 0;
  AudioDeviceIOProcID id = 0;
  mic->startIO(
      [&](const AudioIOCycle&, const AudioBufferList* in, AudioBufferList*) {
        left = static_cast<const float*>(in->buffers[0].data)[10];
        right = static_cast<const float*>(in->buffers[1].data)[10];
      },
      id);
  loop.advanceSeconds(0.02);
  mic->stopIO(id);
  // With a 0.5 source and the master at -6 dB, 0.5 × 10^(-6/20) ≈ 0.2506 on the left. The right
  // side is that times element 2's scalar of 0.5.
  const float master = 0.5f * std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_NEAR(left, master, 1e-6);
  EXPECT_NEAR(right, master * 0.5f, 1e-6);  // element 2 (channel 2) at scalar 0.5
}

// A 3-frame mono file rendered for 4 frames wraps to 1, 2, 3, 1. The position then becomes 4 % 3 =
// 1, so the next render starts at the second sample.
TEST_F(SimulatedDeviceTest, WavSourceLoopsItsChannels) {
  WavData wav;
  wav.channels = {{1, 2, 3}};
  WavSignalSource source(wav);
  float a[4], b[4];
  AudioBufferList list;
  list.numberBuffers = 2;
  // Each buffer holds one channel of 4 floats; the byte size is that of the whole array.
  list.buffers[0] = {1, sizeof a, a};
  list.buffers[1] = {1, sizeof b, b};
  source.render(list, 4);
  EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{1, 2, 3, 1}));
  EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{1, 2, 3, 1}));  // a mono file feeds both channels
  source.render(list, 2);
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a[1], 3);
  EXPECT_EQ(WavSignalSource::open("/nonexistent.wav"), nullptr);
}

TEST_F(SimulatedDeviceTest, DefaultDevicesPlayANoisyClipOrAGeneratedVoice) {
  const std::filesystem::path audio = ORVELLA_AUDIO_DIR;
  // The second directory does not exist, so that pass always falls back to the generated voice.
  for (const auto& directory : {audio, std::filesystem::path("/nonexistent")}) {
    auto hardware = AudioHardware::create();
    SimulatedAudioHardware provider(hardware);
    auto devices = installSimulatedDefaultDevices(provider, directory);
    ASSERT_TRUE(devices.microphone && devices.speakers);
    std::uint32_t input = 0, output = 0;
    hardware->getPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultInputDevice, kGlobal, 0}, input);
    hardware->getPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultOutputDevice, kGlobal, 0}, output);
    EXPECT_EQ(input, devices.microphone->objectID());
    EXPECT_EQ(output, devices.speakers->objectID());
    // Without a noisy folder the clip is not guaranteed, so the signal and level checks are
    // skipped for the configured directory.
    if (directory == audio && !std::filesystem::exists(audio / "noisy")) continue;
    if (directory == audio) {
      EXPECT_NE(devices.microphoneSignal.find(".wav"), std::string::npos);
    } else {
      EXPECT_EQ(devices.microphoneSignal, "generated voice");
    }
    // Either signal carries something audible on the microphone's clock.
    float peak = 0;
    AudioDeviceIOProcID id = 0;
    devices.microphone->startIO(
        [&](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList*) {
          const auto* s = static_cast<const float*>(in->buffers[0].data);
          for (std::uint32_t i = 0; i < cycle.frameCount; ++i) peak = std::max(peak, std::fabs(s[i]));
        },
        id);
    // A second and a half of cycles gives either signal enough time to show a peak. The peak must
    // be audible (above 0.05) yet below full scale.
    loop.advanceSeconds(1.5);
    devices.microphone->stopIO(id);
    EXPECT_GT(peak, 0.05f) << devices.microphoneSignal;
    EXPECT_LT(peak, 1.0f) << devices.microphoneSignal;
  }
}

}  // namespace
}  // namespace orvella
