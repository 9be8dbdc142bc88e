// Capture and playback through PipeWire streams against a real session: a capture session
// records what PipeWire's player sends into a source, the engine plays into the sink its output
// unit names (not the default one), and the I/O contract holds: no callback after stopIO, also
// when a client stops itself from inside its callback.
#include "platform/pipewire/PipeWireAudioStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/capture/CaptureSession.h"
#include "platform/pipewire/PipeWireProviderTest.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::run;
using testing::waitFor;

class Recorder final : public AudioSampleBufferDelegate {
 public:
  void captureOutput(const AudioSampleBuffer& buffer) override {
    std::lock_guard lock(mutex_);
    const auto& left = buffer.channel(0);
    samples_.insert(samples_.end(), left.begin(), left.end());
  }
  std::vector<float> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
};

using PipeWireAudioStreamTest = testing::ProviderTest;

TEST_F(PipeWireAudioStreamTest, CaptureSessionRecordsWhatAPlayerSendsIntoASource) {
  Process loopback({"pw-loopback", "--capture-props=media.class=Audio/Sink node.name=orvella-io-in",
                    "--playback-props=media.class=Audio/Source node.name=orvella-io-source"},
                   30s);
  const AudioObjectID source = awaitDevice("orvella-io-source");
  ASSERT_NE(source, kAudioObjectUnknown);
  ASSERT_NE(awaitDevice("orvella-io-in"), kAudioObjectUnknown);
  const auto tone = testing::writeTone("orvella-io-tone.wav", 440, 6);
  Process play({"pw-play", "--target", "orvella-io-in", "-P", "{ node.dont-reconnect=true }", tone.string()}, 10s);

  auto device = CaptureDevice::withUniqueID("orvella-io-source", hardware_);
  ASSERT_TRUE(device);
  auto input = CaptureDeviceInput::make(*device);
  ASSERT_TRUE(input);
  auto output = std::make_shared<CaptureAudioDataOutput>();
  auto recorder = std::make_shared<Recorder>();
  output->setSampleBufferDelegate(recorder, rt::DispatchQueue("test.capture"));
  CaptureSession session;
  session.beginConfiguration();
  session.addInput(input);
  session.addOutput(output);
  session.commitConfiguration();
  session.startRunning();
  ASSERT_TRUE(session.isRunning());
  EXPECT_TRUE(waitFor([&] { return runningSomewhere(source); }));
  // A second of the tone once it flows.
  ASSERT_TRUE(waitFor([&] { return testing::rms(recorder->samples()) > 0.01; }));
  const std::size_t start = recorder->samples().size();
  ASSERT_TRUE(waitFor([&] { return recorder->samples().size() >= start + 48000; }));
  session.stopRunning();
  const auto samples = recorder->samples();
  const std::vector<float> second(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                  samples.begin() + static_cast<std::ptrdiff_t>(start + 48000));
  EXPECT_NEAR(testing::toneFrequency(second, 48000), 440, 2);
  EXPECT_NEAR(testing::rms(second), 0.2 / std::sqrt(2.0), 0.02);
  std::filesystem::remove(tone);
}

TEST_F(PipeWireAudioStreamTest, EnginePlaysIntoTheSinkItsOutputUnitNamesNotTheDefault) {
  createSink("orvella-io-default", "Orvella Default");
  createSink("orvella-io-chosen", "Orvella Chosen");
  const AudioObjectID chosen = awaitDevice("orvella-io-chosen");
  ASSERT_NE(chosen, kAudioObjectUnknown);
  ASSERT_EQ(run({"pactl", "set-default-sink", "orvella-io-default"}).status, 0);

  AudioEngine engine(hardware_);
  const auto format = AudioFormat::standard(48000, 2);
  auto source = std::make_shared<AudioSourceNode>(
      format, [](bool&, const AudioTimeStamp& when, std::uint32_t frames, AudioBufferList* out) {
        for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
          auto* s = static_cast<float*>(out->buffers[b].data);
          for (std::uint32_t i = 0; i < frames; ++i) s[i] = 0.3f * std::sin(2 * M_PI * 660 * (when.sampleTime + i) / 48000);
        }
        return noErr;
      });
  ASSERT_TRUE(engine.attach(source));
  ASSERT_TRUE(engine.connect(source, engine.mainMixerNode(), format));
  ASSERT_EQ(engine.outputNode()->audioUnit()->setCurrentDevice(chosen), noErr);
  ASSERT_FALSE(engine.start());
  EXPECT_TRUE(waitFor([&] { return runningSomewhere(chosen); }));

  const auto path = std::filesystem::temp_directory_path() / "orvella-io-chosen.wav";
  {
    Process record({"pw-record", "--target", "orvella-io-chosen", "-P",
                    "{ stream.capture.sink=true node.dont-reconnect=true }", path.string()},
                   2s);
    record.wait();
  }
  engine.stop();
  const auto recorded = readWav(path);
  ASSERT_TRUE(recorded);
  ASSERT_GT(recorded->frames(), 24000u);
  // The last second: the recorder may start with a little silence.
  const auto& left = recorded->channels[0];
  const std::vector<float> tail(left.end() - std::min<std::ptrdiff_t>(48000, std::ssize(left) - 4800), left.end());
  EXPECT_NEAR(testing::toneFrequency(tail, recorded->sampleRate), 660, 3);
  EXPECT_NEAR(testing::rms(tail), 0.3 / std::sqrt(2.0), 0.03);
  std::filesystem::remove(path);
}

TEST_F(PipeWireAudioStreamTest, NoCallbackFollowsStopIOAlsoWhenAClientStopsItselfInside) {
  createSink("orvella-io-contract", "Orvella Contract");
  const AudioObjectID id = awaitDevice("orvella-io-contract");
  ASSERT_NE(id, kAudioObjectUnknown);
  auto device = hardware_->device(id);

  std::atomic<int> outside{0}, inside{0};
  std::atomic<bool> stoppedInside{false};
  AudioDeviceIOProcID outsideID = 0, insideID = 0;
  ASSERT_EQ(device->startIO([&](const AudioIOCycle&, const AudioBufferList*, AudioBufferList* out) {
    ASSERT_TRUE(out);
    ++outside;
  }, outsideID), kAudioHardwareNoError);
  ASSERT_EQ(device->startIO([&](const AudioIOCycle& cycle, const AudioBufferList*, AudioBufferList*) {
    EXPECT_FALSE(stoppedInside.load()) << "called after it stopped itself";
    EXPECT_LE(cycle.frameCount, device->maximumFramesPerCycle());
    if (++inside == 5) {
      EXPECT_EQ(device->stopIO(insideID), kAudioHardwareNoError);
      stoppedInside = true;
    }
  }, insideID), kAudioHardwareNoError);
  ASSERT_TRUE(waitFor([&] { return stoppedInside.load() && outside.load() > 10; }));
  EXPECT_EQ(inside.load(), 5);

  ASSERT_EQ(device->stopIO(outsideID), kAudioHardwareNoError);
  const int after = outside.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(outside.load(), after);
  EXPECT_EQ(device->stopIO(outsideID), kAudioHardwareIllegalOperationError);
  // The stream is gone with its last client: the sink goes idle.
  EXPECT_TRUE(waitFor([&] { return !runningSomewhere(id); }));
}

}  // namespace
}  // namespace orvella::pipewire
