#include "platform/audio/engine/AudioEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/engine/AudioUnitEQ.h"
#include "platform/audio/units/DynamicsProcessor.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

// Real threads: the device renders the graph on its own thread while this thread changes every
// kind of node parameter, as the panels do while the engine runs, and installs and removes a tap.
TEST(AudioEngineConcurrency, ParametersChangeWhileTheRenderThreadRuns) {
  auto hw = AudioHardware::create();
  SimulatedAudioHardware sim(hw);
  SimulatedDeviceConfig c;
  c.name = "Speakers";
  c.uid = "Speakers_UID";
  c.outputChannels = 2;
  c.clock = {48000, 128, 0};
  auto speakers = sim.addDevice(c);

  const AudioFormat format = AudioFormat::standard(48000, 2);
  AudioEngine engine(hw);
  auto source = std::make_shared<AudioSourceNode>(format, [](bool&, const AudioTimeStamp& when, std::uint32_t n, AudioBufferList* out) {
    for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
      auto* s = static_cast<float*>(out->buffers[b].data);
      for (std::uint32_t i = 0; i < n; ++i) s[i] = static_cast<float>(0.5 * std::sin(0.05 * (when.sampleTime + i)));
    }
    return noErr;
  });
  auto eq = std::make_shared<AudioUnitEQ>(4);
  auto dcmp = AudioUnitEffect::make({kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor, kAudioUnitManufacturer_Apple});
  for (const std::shared_ptr<AudioNode>& n : std::vector<std::shared_ptr<AudioNode>>{source, eq, dcmp}) ASSERT_TRUE(engine.attach(n));
  engine.connect(source, eq, format);
  engine.connect(eq, dcmp, format);
  engine.connect(dcmp, engine.mainMixerNode(), format);
  std::atomic<int> tapped{0};
  ASSERT_TRUE(dcmp->installTap(0, 256, std::nullopt, [&](const AudioPCMBuffer&, const AudioTimeStamp&) { ++tapped; }));
  ASSERT_FALSE(engine.start());

  // Changes go on until the render thread has handed several buffers to the tap and the graph has
  // been changed many times between them; the deadline is there only for a render thread that stops.
  constexpr int kChanges = 1500;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int i = 0;
  for (; (i < kChanges || tapped.load() < 3) && std::chrono::steady_clock::now() < deadline; ++i) {
    eq->band(i % 4).setGain(static_cast<float>(i % 13) - 6);
    eq->band(i % 4).setFrequency(100.0f + static_cast<float>(i % 50) * 100);
    eq->band(i % 4).setBypass(i % 3 == 0);
    eq->band(i % 4).setFilterType(i % 2 ? EQFilterType::parametric : EQFilterType::highShelf);
    eq->setGlobalGain(static_cast<float>(i % 7));
    eq->setBypass(i % 5 == 0);
    dcmp->setParameter(kDynamicsProcessorParam_Threshold, kAudioUnitScope_Global, 0, -10.0f - static_cast<float>(i % 20));
    dcmp->setBypass(i % 4 == 0);
    engine.mainMixerNode()->setOutputVolume(static_cast<float>(i % 10) / 10);
    if (i % 200 == 100) {
      dcmp->removeTap(0);
      dcmp->installTap(0, 256, std::nullopt, [&](const AudioPCMBuffer&, const AudioTimeStamp&) { ++tapped; });
    }
    std::this_thread::sleep_for(100us);
  }
  dcmp->removeTap(0);
  engine.stop();
  EXPECT_GE(i, kChanges);
  EXPECT_GE(tapped.load(), 3) << "the render thread went on while the parameters changed";
  EXPECT_GT(speakers->framesConsumed(), 0u);
}

}  // namespace
}  // namespace orvella
