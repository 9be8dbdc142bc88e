// The capture path end to end on simulated devices whose clocks drift apart: a microphone
// captured by a session into the capture sink and its ring, read by an engine's source node on
// the output device's clock. The ring's lag must stay bounded however long it runs: the reader
// cuts a backlog that builds up (a faster microphone) and waits for one after running dry (a
// slower one).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/audio/AudioCaptureSink.h"
#include "app/audio/AudioRingBuffer.h"
#include "app/shell/DebugLog.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/capture/CaptureSession.h"
#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

struct Outcome {
  std::int64_t largestLagBeforeRead = 0;
  std::int64_t largestLagAfterRead = 0;
  std::int64_t underruns = 0;  // the ring ran dry
  std::int64_t overruns = 0;   // the ring cut a backlog
};

Outcome run(double micDriftPPM, double seconds) {
  rt::DeterministicLoop loop;
  auto hw = AudioHardware::create();
  SimulatedAudioHardware sim(hw);
  SimulatedDeviceConfig micConfig;
  micConfig.name = "Mic";
  micConfig.uid = "Mic_UID";
  micConfig.inputChannels = 1;
  micConfig.clock = {48000, 480, micDriftPPM};
  micConfig.source = GeneratedSignalSource::tone(440, 0.25, 48000);
  sim.addDevice(micConfig);
  SimulatedDeviceConfig speakerConfig;
  speakerConfig.name = "Speakers";
  speakerConfig.uid = "Speakers_UID";
  speakerConfig.outputChannels = 2;
  speakerConfig.clock = {48000, 512, 0};
  sim.addDevice(speakerConfig);

  rt::DispatchQueue captureQueue("orvella.audiocapture");
  auto ring = std::make_shared<AudioRingBuffer>();
  ring->configure(2, 16384, 2048);
  auto sink = std::make_shared<AudioCaptureSink>();
  sink->setRing(ring);

  CaptureSession session;
  auto input = CaptureDeviceInput::make(*CaptureDevice::withUniqueID("Mic_UID", hw));
  auto output = std::make_shared<CaptureAudioDataOutput>();
  output->setSampleBufferDelegate(sink, captureQueue);
  session.addInput(input);
  session.addOutput(output);

  Outcome outcome;
  const AudioFormat format = AudioFormat::standard(48000, 2);
  AudioEngine engine(hw);
  auto source = std::make_shared<AudioSourceNode>(
      format, [&](bool&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList* out) {
        const std::int64_t before = ring->writeIndex() - ring->readIndex();
        ring->read(out, frames);
        const std::int64_t after = ring->writeIndex() - ring->readIndex();
        outcome.largestLagBeforeRead = std::max(outcome.largestLagBeforeRead, before);
        outcome.largestLagAfterRead = std::max(outcome.largestLagAfterRead, after);
        return noErr;
      });
  engine.attach(source);
  engine.connect(source, engine.mainMixerNode(), format);
  EXPECT_FALSE(engine.start());
  captureQueue.async([&] { session.startRunning(); });
  loop.advanceSeconds(seconds);
  session.stopRunning();
  engine.stop();
  outcome.underruns = ring->underruns();
  outcome.overruns = ring->overruns();
  return outcome;
}

TEST(SimulatedClockDrift, TheCaptureRingsLagStaysBoundedWhicheverClockIsFaster) {
  const auto log = std::filesystem::temp_directory_path() / ("orvella-drift-" + std::to_string(::getpid()) + ".log");
  DebugLog::setPathForTesting(log.string());

  // Microphone 0.2 % fast: 96 frames a second pile up; the reader cuts the backlog now and then.
  const Outcome fast = run(2000, 60);
  EXPECT_GE(fast.overruns, 3);
  EXPECT_LE(fast.underruns, 1);  // only before the first capture buffer arrived
  EXPECT_LE(fast.largestLagAfterRead, 2048);
  EXPECT_LE(fast.largestLagBeforeRead, 2048 + 480 + 96);

  // Microphone 0.2 % slow: the reader runs dry now and then and gets silence, never a backlog.
  const Outcome slow = run(-2000, 60);
  EXPECT_EQ(slow.overruns, 0);
  EXPECT_GE(slow.underruns, 3);
  EXPECT_LE(slow.largestLagBeforeRead, 2048);

  // Same clocks: neither.
  const Outcome same = run(0, 20);
  EXPECT_EQ(same.overruns, 0);
  EXPECT_LE(same.underruns, 1);

  DebugLog::flush();
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace orvella
