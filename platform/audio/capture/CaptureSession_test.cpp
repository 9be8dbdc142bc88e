/*
 * Drives capture sessions against simulated audio hardware on a deterministic loop. Simulated
 * devices generate a ramp or a tone, and a Recorder delegate collects every buffer along with
 * whether it arrived on the capture queue. The tests cover buffer format and count, rate
 * conversion, the drop of a buffer in flight at stop, two sessions on one device, device lookup
 * and refusals, and the permission request.
 */
#include "platform/audio/capture/CaptureSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "platform/audio/capture/CaptureAuthorization.h"
#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

// Keeps every buffer it receives, with the queue it arrived on.
class Recorder final : public AudioSampleBufferDelegate {
 public:
  explicit Recorder(rt::DispatchQueue queue) : queue_(std::move(queue)) {}
  void captureOutput(const AudioSampleBuffer& buffer) override {
    // Stays true only if every buffer so far arrived on the expected queue.
    onQueue = onQueue && queue_.isCurrent();
    AudioBufferList list;
    // A failed ASSERT returns from captureOutput only; the test keeps running with the failure
    // recorded.
    ASSERT_EQ(buffer.getAudioBufferList(list, 2), noErr);
    rates.push_back(buffer.sampleRate());
    sizes.push_back(buffer.numSamples());
    for (std::uint32_t c = 0; c < 2; ++c) {
      const auto* s = static_cast<const float*>(list.buffers[c].data);
      samples[c].insert(samples[c].end(), s, s + buffer.numSamples());
    }
    EXPECT_EQ(list.numberBuffers, 2u);
    if (onBuffer) onBuffer();
  }
  std::function<void()> onBuffer;
  std::vector<double> rates;
  std::vector<std::int64_t> sizes;
  std::vector<float> samples[2];
  bool onQueue = true;

 private:
  rt::DispatchQueue queue_;
};

// Frame n has the value n × 1e-5, so a dropped, repeated or reordered frame breaks the exact
// comparisons. 46 × 512 frames reach only about 0.2355.
std::shared_ptr<GeneratedSignalSource> ramp() {
  return std::make_shared<GeneratedSignalSource>([](std::int64_t first, std::uint32_t n, float* out) {
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(first + i) * 1e-5f;
  });
}

struct Fixture : ::testing::Test {
  rt::DeterministicLoop loop;
  std::shared_ptr<AudioHardware> hw = AudioHardware::create();
  SimulatedAudioHardware sim{hw};
  // The one queue that every output posts to and every recorder checks against.
  rt::DispatchQueue captureQueue{"orvella.audiocapture"};

  std::shared_ptr<SimulatedAudioDevice> mic(std::string name, std::uint32_t channels, double rate = 48000) {
    SimulatedDeviceConfig c;
    c.uid = name + "_UID";
    c.name = std::move(name);
    c.inputChannels = channels;
    // 512-frame I/O cycles at the given rate.
    c.clock = {rate, 512, 0};
    c.source = ramp();
    return sim.addDevice(c);
  }

  // A session on the device with the given unique ID delivering to a new recorder.
  std::shared_ptr<Recorder> open(CaptureSession& session, const std::string& uid) {
    auto device = CaptureDevice::withUniqueID(uid, hw);
    EXPECT_TRUE(device);
    auto input = CaptureDeviceInput::make(*device);
    auto output = std::make_shared<CaptureAudioDataOutput>();
    auto recorder = std::make_shared<Recorder>(captureQueue);
    output->setSampleBufferDelegate(recorder, captureQueue);
    // The configuration block only installs the input and output; the commit does not start the
    // session.
    session.beginConfiguration();
    EXPECT_TRUE(session.canAddInput(input));
    session.addInput(input);
    EXPECT_TRUE(session.canAddOutput(output));
    session.addOutput(output);
    session.commitConfiguration();
    return recorder;
  }
};

using CaptureSessionTest = Fixture;

TEST_F(CaptureSessionTest, DeliversStereo48kFloatBuffersOfAMonoMicOnTheDelegateQueue) {
  auto device = mic("Mic", 1);
  CaptureSession session;
  auto recorder = open(session, "Mic_UID");
  loop.advanceSeconds(0.1);
  EXPECT_TRUE(recorder->sizes.empty());  // nothing before the session starts
  EXPECT_FALSE(session.isRunning());

  session.startRunning();
  EXPECT_TRUE(session.isRunning());
  EXPECT_TRUE(device->isRunningSomewhere());
  loop.advanceSeconds(0.5);
  // 0.5 s at 48 kHz is 24000 frames, which is 46.875 cycles of 512, so 46 whole cycles are
  // delivered.
  ASSERT_EQ(recorder->sizes.size(), 46u);  // 512-frame cycles in 0.5 s
  EXPECT_TRUE(recorder->onQueue);
  for (double r : recorder->rates) EXPECT_EQ(r, 48000);
  // The mono signal arrives unchanged on both channels, without a gap.
  ASSERT_EQ(recorder->samples[0].size(), 46u * 512u);
  for (std::size_t i = 0; i < recorder->samples[0].size(); ++i) {
    // Exact equality holds because an equal-rate conversion passes samples through unchanged and
    // delivery begins at device frame 0.
    ASSERT_EQ(recorder->samples[0][i], static_cast<float>(i) * 1e-5f);
    ASSERT_EQ(recorder->samples[1][i], recorder->samples[0][i]);
  }
  session.stopRunning();
  EXPECT_FALSE(session.isRunning());
  EXPECT_FALSE(device->isRunningSomewhere());
  // Further time after the stop brings no more buffers.
  loop.advanceSeconds(0.5);
  EXPECT_EQ(recorder->sizes.size(), 46u);
}

TEST_F(CaptureSessionTest, ABufferOnItsWayWhenTheSessionStopsIsDropped) {
  mic("Mic", 2);
  CaptureSession session;
  auto recorder = open(session, "Mic_UID");
  const rt::TimePoint start = rt::now();
  // Queued on the capture queue at the moment of the third cycle, after that cycle was
  // scheduled: the cycle's buffer is posted to the same queue behind the stop.
  recorder->onBuffer = [&] {
    if (recorder->sizes.size() == 2) {
      // 3 × 512 / 48000 = 0.032 s after start, which is the third cycle's time. The stop is queued
      // first, the third buffer lands behind it, and the cleared live flag drops that buffer.
      captureQueue.asyncAfter(start + rt::seconds(3 * 512 / 48000.0) - rt::now(), [&] { session.stopRunning(); });
    }
  };
  session.startRunning();
  loop.advanceSeconds(0.2);
  EXPECT_FALSE(session.isRunning());
  EXPECT_EQ(recorder->sizes.size(), 2u);
}

TEST_F(CaptureSessionTest, ConvertsAnotherDeviceRateTo48k) {
  auto device = mic("Interface", 2, 44100);
  // A 1 kHz tone of amplitude 0.5 on a 44.1 kHz clock.
  device->setSource(GeneratedSignalSource::tone(1000, 0.5, 44100));
  CaptureSession session;
  auto recorder = open(session, "Interface_UID");
  session.startRunning();
  loop.advanceSeconds(2.0);
  session.stopRunning();
  const auto& s = recorder->samples[0];
  // 2 s of a 44.1 kHz clock become about 96000 frames at 48 kHz.
  EXPECT_NEAR(static_cast<double>(s.size()), 96000.0, 600.0);
  for (double r : recorder->rates) EXPECT_EQ(r, 48000);
  // Still a 1 kHz tone: 2000 upward zero crossings per 96000 frames, amplitude kept.
  int crossings = 0;
  float peak = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
    peak = std::max(peak, std::fabs(s[i]));
  }
  // Crossings are scaled to 96000 frames; 1 kHz over 2 s gives 2000 upward zero crossings.
  EXPECT_NEAR(crossings * 96000.0 / static_cast<double>(s.size()), 2000.0, 2.0);
  // The amplitude survives conversion when the peak stays within 0.01 of 0.5.
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

// Each session registers its own I/O callback on the same device.
TEST_F(CaptureSessionTest, TwoSessionsOnOneMicReceiveTheSameSamples) {
  mic("Mic", 1);
  CaptureSession first, second;
  auto a = open(first, "Mic_UID");
  auto b = open(second, "Mic_UID");
  first.startRunning();
  second.startRunning();
  loop.advanceSeconds(0.1);
  first.stopRunning();
  second.stopRunning();
  EXPECT_FALSE(a->samples[0].empty());
  // Both sessions start before the loop advances, so both see the same cycles from the same device
  // frame.
  EXPECT_EQ(a->samples[0], b->samples[0]);
}

TEST_F(CaptureSessionTest, FindsDevicesAndRefusesWhatCannotCapture) {
  auto usb = mic("USB", 2);
  SimulatedDeviceConfig speakers;
  speakers.name = "Speakers";
  speakers.uid = "Speakers_UID";
  // Output-only, so the lookups below must never return it.
  speakers.outputChannels = 2;
  sim.addDevice(speakers);
  auto builtIn = mic("Built-in", 1);
  // Makes the last device added the default input, which checks that the default is not simply the
  // first in the list.
  sim.makeDefault(builtIn, kAudioObjectPropertyScopeInput);

  auto devices = CaptureDevice::audioDevices(hw);
  // Speakers are excluded, leaving USB then Built-in in the order they were added.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].uniqueID(), "USB_UID");
  EXPECT_EQ(devices[1].localizedName(), "Built-in");
  EXPECT_EQ(CaptureDevice::defaultAudioDevice(hw)->uniqueID(), "Built-in_UID");
  EXPECT_FALSE(CaptureDevice::withUniqueID("Speakers_UID", hw));  // no input channels
  EXPECT_FALSE(CaptureDevice::withUniqueID("Nothing_UID", hw));

  auto device = CaptureDevice::withUniqueID("USB_UID", hw);
  ASSERT_TRUE(device);
  auto input = CaptureDeviceInput::make(*device);
  ASSERT_TRUE(input);
  CaptureSession session;
  // Added without a configuration block. The session is not running, so nothing restarts.
  session.addInput(input);
  EXPECT_FALSE(session.canAddInput(CaptureDeviceInput::make(*device)));  // one input only

  AudioCaptureSettings interleaved;
  interleaved.isNonInterleaved = false;
  // Interleaved output is refused by isSupported.
  EXPECT_FALSE(session.canAddOutput(std::make_shared<CaptureAudioDataOutput>(interleaved)));
  AudioCaptureSettings pcm16;
  pcm16.bitDepth = 16;
  pcm16.isFloat = false;
  // 16-bit integer output is refused as well; only 32-bit float passes.
  EXPECT_FALSE(session.canAddOutput(std::make_shared<CaptureAudioDataOutput>(pcm16)));

  // Unplugged: the device can no longer be opened.
  sim.removeDevice(usb);
  std::string error;
  // The old CaptureDevice value still carries the device ID, but the registry no longer has that
  // device.
  EXPECT_EQ(CaptureDeviceInput::make(*device, &error), nullptr);
  EXPECT_FALSE(error.empty());
  // A session without a delegate does not start.
  session.addOutput(std::make_shared<CaptureAudioDataOutput>());
  session.startRunning();
  EXPECT_FALSE(session.isRunning());
}

TEST(CaptureAuthorizationTest, TheRequestAnswersOnAnotherQueueAndSettlesTheStatus) {
  rt::DeterministicLoop loop;
  // Each case gives the status before the request, the simulated answer, the expected completion
  // value and the status afterwards.
  struct Case {
    CaptureAuthorizationStatus before;
    bool answer;
    bool granted;
    CaptureAuthorizationStatus after;
  } cases[] = {
      {CaptureAuthorizationStatus::notDetermined, true, true, CaptureAuthorizationStatus::authorized},
      {CaptureAuthorizationStatus::notDetermined, false, false, CaptureAuthorizationStatus::denied},
      {CaptureAuthorizationStatus::denied, true, false, CaptureAuthorizationStatus::denied},  // asked only once
      {CaptureAuthorizationStatus::restricted, true, false, CaptureAuthorizationStatus::restricted},
      {CaptureAuthorizationStatus::authorized, false, true, CaptureAuthorizationStatus::authorized},
  };
  for (const auto& c : cases) {
    CaptureAuthorization::setSimulatedStatus(c.before);
    CaptureAuthorization::setSimulatedAnswer(c.answer);
    int answers = 0;
    // granted starts at the opposite of the expected value, so a completion that never ran cannot
    // pass by accident.
    bool granted = !c.granted, onMain = true;
    CaptureAuthorization::requestAccess([&](bool g) {
      ++answers;
      granted = g;
      onMain = rt::DispatchQueue::main().isCurrent();
    });
    EXPECT_EQ(answers, 0);  // the answer comes later
    // Runs the completion posted to the global queue.
    loop.runUntilIdle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(granted, c.granted);
    EXPECT_FALSE(onMain);
    EXPECT_EQ(CaptureAuthorization::status(), c.after);
  }
  // Status and answer are process-wide, so they are reset for the tests that follow.
  CaptureAuthorization::setSimulatedStatus(CaptureAuthorizationStatus::notDetermined);
  CaptureAuthorization::setSimulatedAnswer(true);
}

}  // namespace
}  // namespace orvella
