// The audio's real-time paths allocate nothing, counted with the allocation counter: the
// processing engine's render (the capture ring read, the noise chain with every part on, the hum
// filter, the equaliser, the compressor and its tap) through many quanta and a rebuild, and the
// capture callback (the session's conversion and the capture sink writing the ring) on the
// microphone's own I/O thread, through a restart of the session. The production scheduler runs
// here, so the tap's worker and the device threads are real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "app/audio/AudioCaptureSink.h"
#include "app/audio/AudioRingBuffer.h"
#include "app/audio/NoiseChain.h"
#include "platform/audio/capture/CaptureAudioDataOutput.h"
#include "platform/audio/capture/CaptureDevice.h"
#include "platform/audio/capture/CaptureDeviceInput.h"
#include "platform/audio/capture/CaptureSession.h"
#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/engine/AudioUnitEQ.h"
#include "platform/audio/engine/AudioUnitEffect.h"
#include "platform/testing/AllocationCounter.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kQuantum = 512;
constexpr double kRate = 48000;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// A voice-like test signal with clicks in it, so that the suppressors, the click detector and the
// gate all have work.
float voice(std::int64_t n) {
  const double t = double(n) / kRate;
  float x = 0.3f * float(std::sin(2 * M_PI * 220 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
  x += 0.01f * float(std::sin(2 * M_PI * 5000 * t));
  if (n % 9600 == 0) x += 0.9f;
  return x;
}

// The processing graph as the audio manager builds it, rendered offline on the test's thread.
struct ProcessingGraph {
  explicit ProcessingGraph(const std::shared_ptr<AudioRingBuffer>& ring, const std::shared_ptr<NoiseChain>& chain,
                           std::atomic<int>& tapBuffers)
      : engine(AudioHardware::create()) {
    const AudioFormat format = AudioFormat::standard(kRate, 2);
    chain->prepare(kRate, 2, kQuantum);
    source = std::make_shared<AudioSourceNode>(
        format, [ring, chain](bool&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList* output) -> OSStatus {
          ring->read(output, frames);
          chain->process(output, frames, static_cast<float>(kRate));
          return noErr;
        });
    hum = std::make_shared<AudioUnitEQ>(7);
    eq = std::make_shared<AudioUnitEQ>(4);
    for (std::size_t b = 0; b < 4; ++b) {
      eq->band(b).setBypass(false);
      eq->band(b).setGain(3);
    }
    dynamics = AudioUnitEffect::make(
        {kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor, kAudioUnitManufacturer_Apple});
    EXPECT_FALSE(engine.enableManualRenderingMode(ManualRenderingMode::offline, format, kQuantum));
    for (const std::shared_ptr<AudioNode>& node : {std::shared_ptr<AudioNode>(source), std::shared_ptr<AudioNode>(hum),
                                                   std::shared_ptr<AudioNode>(eq), std::shared_ptr<AudioNode>(dynamics)}) {
      engine.attach(node);
    }
    engine.connect(source, hum, format);
    engine.connect(hum, eq, format);
    engine.connect(eq, dynamics, format);
    engine.connect(dynamics, engine.mainMixerNode(), format);
    EXPECT_TRUE(dynamics->installTap(0, 1024, std::nullopt, [&tapBuffers](const AudioPCMBuffer&, const AudioTimeStamp&) {
      tapBuffers.fetch_add(1);
    }));
    EXPECT_FALSE(engine.start());
  }
  ~ProcessingGraph() {
    dynamics->removeTap(0);
    engine.stop();
  }

  AudioEngine engine;
  std::shared_ptr<AudioSourceNode> source;
  std::shared_ptr<AudioUnitEQ> hum, eq;
  std::shared_ptr<AudioUnitEffect> dynamics;
};

TEST(AudioRealTimeAllocation, TheEnginesRenderWithTheNoiseChainAndTheTapAllocatesNothingAcrossARebuild) {
  if (!testing::allocationCounterAvailable()) GTEST_SKIP() << "the sanitizers replace the allocator: no counter";
  auto ring = std::make_shared<AudioRingBuffer>();
  auto chain = std::make_shared<NoiseChain>();
  NoiseSettings settings;
  settings.reductionStrength = 0.8;
  settings.clickSuppressionEnabled = true;
  settings.gateEnabled = true;
  settings.gateThresholdDB = -30;
  chain->setSettings(settings);

  std::vector<float> left(kQuantum), right(kQuantum);
  AudioBufferList captured;
  captured.numberBuffers = 2;
  captured.buffers[0] = AudioBuffer{1, kQuantum * 4, left.data()};
  captured.buffers[1] = AudioBuffer{1, kQuantum * 4, right.data()};
  std::int64_t n = 0;
  AudioPCMBuffer out(AudioFormat::standard(kRate, 2), kQuantum);
  std::atomic<int> tapBuffers{0};

  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build == 0 ? "first build" : "after a rebuild");
    ring->configure(2, 16384, 2048);
    ProcessingGraph graph(ring, chain, tapBuffers);
    const int tapped = tapBuffers.load();
    // One quantum captured, one rendered, as the two sides take turns; settings change meanwhile,
    // as the user's slider would move them.
    const std::size_t allocations = testing::allocationsDuring([&] {
      for (int q = 0; q < 1500; ++q) {
        for (std::uint32_t i = 0; i < kQuantum; ++i) left[i] = right[i] = voice(n + i);
        n += kQuantum;
        ring->write(&captured, kQuantum);
        ASSERT_EQ(graph.engine.renderOffline(kQuantum, out), ManualRenderingStatus::success);
      }
    });
    EXPECT_EQ(allocations, 0u);
    // The tap really ran: its buffers reached the block on the tap queue (rendering offline runs
    // far ahead of it, so most are dropped, as a tap thread four buffers behind drops them).
    EXPECT_TRUE(waitUntil([&] { return tapBuffers.load() - tapped >= 10; }))
        << (tapBuffers.load() - tapped) << " tap buffers delivered";
    // The chain did its work: the output is not the silence a broken chain would leave.
    float peak = 0;
    for (std::uint32_t i = 0; i < kQuantum; ++i) peak = std::max(peak, std::fabs(out.floatChannelData()[0][i]));
    EXPECT_GT(peak, 0.0f);
  }
}

TEST(AudioRealTimeAllocation, TheCaptureCallbackAllocatesNothingOnTheMicrophonesThread) {
  if (!testing::allocationCounterAvailable()) GTEST_SKIP() << "the sanitizers replace the allocator: no counter";
  auto hw = AudioHardware::create();
  SimulatedAudioHardware sim(hw);
  // On the microphone's own I/O thread, each cycle counts from the moment the device reads its
  // input until the sink has taken the block: the device's read, the session's conversion and
  // the sink. (The simulated device's clock, which schedules the next cycle after that, is no
  // part of it.) Only while the test says so: not while a session is set up or torn down.
  std::atomic<bool> counting{false}, countingSeen{false};
  SimulatedDeviceConfig config;
  config.name = "Counted Mic";
  config.uid = "CountedMic_UID";
  config.inputChannels = 1;
  config.clock = {44100, 441, 0};  // another rate: the session's converter runs too
  config.source = std::make_shared<GeneratedSignalSource>([&](std::int64_t first, std::uint32_t count, float* out) {
    const bool on = counting.load();
    testing::countAllocationsOnThisThread(on);
    countingSeen.store(on);
    for (std::uint32_t i = 0; i < count; ++i) out[i] = voice(first + i);
  });
  sim.addDevice(config);

  auto ring = std::make_shared<AudioRingBuffer>();
  ring->configure(2, 16384, 2048);
  auto sink = std::make_shared<AudioCaptureSink>();
  sink->setRing(ring);
  struct CountingDelegate final : AudioSampleBufferDelegate {
    std::shared_ptr<AudioCaptureSink> sink;
    bool capturesOnDeviceThread() const override { return true; }
    void captureOutput(const AudioSampleBuffer& buffer) override {
      sink->captureOutput(buffer);
      testing::countAllocationsOnThisThread(false);
    }
  };
  auto delegate = std::make_shared<CountingDelegate>();
  delegate->sink = sink;
  std::atomic<std::int64_t> rawFrames{0};
  sink->setRawSampleHandler([&](const float*, std::int64_t frames) { rawFrames.fetch_add(frames); });
  rt::DispatchQueue captureQueue("orvella.audiocapture");
  sink->startDraining(captureQueue, 20ms);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first session" : "after a restart");
    auto device = CaptureDevice::withUniqueID("CountedMic_UID", hw);
    ASSERT_TRUE(device);
    CaptureSession session;
    auto output = std::make_shared<CaptureAudioDataOutput>();
    output->setSampleBufferDelegate(delegate, captureQueue);
    session.beginConfiguration();
    session.addInput(CaptureDeviceInput::make(*device));
    session.addOutput(output);
    session.commitConfiguration();
    session.startRunning();
    ASSERT_TRUE(session.isRunning());

    const std::size_t before = testing::allocationsOnCountedThreads();
    counting.store(true);
    ASSERT_TRUE(waitUntil([&] { return countingSeen.load(); }));
    const std::int64_t written = ring->writeIndex();
    // Some 100 cycles of the microphone.
    ASSERT_TRUE(waitUntil([&] { return ring->writeIndex() - written >= 100 * 480; }));
    counting.store(false);
    ASSERT_TRUE(waitUntil([&] { return !countingSeen.load(); }));
    EXPECT_EQ(testing::allocationsOnCountedThreads() - before, 0u);
    session.stopRunning();
  }
  // The raw samples reached their handler on the capture queue.
  EXPECT_TRUE(waitUntil([&] { return rawFrames.load() >= 2 * 100 * 480; }));
  sink->stopDraining();
}

}  // namespace
}  // namespace orvella
