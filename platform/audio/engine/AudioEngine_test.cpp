/*
 * Tests the audio engine on simulated hardware whose device clocks advance only when the
 * deterministic loop is advanced, so every cycle count and sample position is exact. The fixture
 * makes output devices that keep what they receive. Tests compare those samples, or offline
 * renders, with values computed from the source's stream position. Covered are: render order and
 * tap delivery, offline rendering that matches clocked rendering sample for sample, device routing
 * through the output unit, start errors, mixer volume and channel mapping, rate conversion, graph
 * changes while stopped, and bypass.
 */
#include "platform/audio/engine/AudioEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/engine/AudioUnitEQ.h"
#include "platform/audio/units/DynamicsProcessor.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

// The graph's format: the main mixer reaches the output node at 48 kHz stereo, and every
// connection here uses it, because a connection in another rate is refused.
const AudioFormat kFormat = AudioFormat::standard(48000, 2);

// A one-input node that notes when it renders and scales its signal.
class Probe final : public AudioNode {
 public:
  // The log is held by reference, so the vector must outlive the probe; each render appends the
  // name there and nowhere else.
  Probe(std::string name, std::vector<std::string>& log, float scale) : name_(std::move(name)), log_(log), scale_(scale) {}

 protected:
  // With one input of its own channel count, the engine runs this node in place in its input's
  // buffers rather than giving it buffers of its own.
  std::uint32_t maximumInputs() const override { return 1; }
  // Appending before scaling means the log records the engine's render order, one entry per render
  // call; every channel is scaled alike.
  void renderInPlace(AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp&) override {
    log_.push_back(name_);
    for (std::uint32_t b = 0; b < io.numberBuffers; ++b) {
      auto* s = static_cast<float*>(io.buffers[b].data);
      for (std::uint32_t i = 0; i < frames; ++i) s[i] *= scale_;
    }
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  float scale_;
};

// Sample n of the stream is f(n) on both channels, whatever the render calls' sizes.
std::shared_ptr<AudioSourceNode> sourceOf(std::function<float(double)> f, std::vector<std::string>* log = nullptr) {
  // Samples depend only on the stream position, so renders cut at 480 or 512 frames yield the same
  // stream.
  return std::make_shared<AudioSourceNode>(
      kFormat, [f = std::move(f), log](bool&, const AudioTimeStamp& when, std::uint32_t frames, AudioBufferList* out) {
        // Logged once per render call, so in each cycle it precedes A and B when the engine
        // renders in signal order.
        if (log) log->push_back("source");
        for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
          auto* s = static_cast<float*>(out->buffers[b].data);
          // Example: a call at sampleTime 1024 for 512 frames writes f(1024) … f(1535) to every
          // channel.
          for (std::uint32_t i = 0; i < frames; ++i) s[i] = f(when.sampleTime + i);
        }
        return noErr;
      });
}

// A 130 Hz tone whose level swings between 0.2 and 1.0 of 0.3 at 3 Hz, plus 0.05 of 50 Hz hum and
// 0.1 at 3100 Hz; the peak is at most 0.45.
float voiceLike(double n) {
  const double t = n / 48000;
  return static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 130 * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) +
                            0.05 * std::sin(2 * std::numbers::pi * 50 * t) + 0.1 * std::sin(2 * std::numbers::pi * 3100 * t));
}

// The loop drives the simulated devices' cycles; nothing renders until a test advances it.
struct Fixture : ::testing::Test {
  rt::DeterministicLoop loop;
  std::shared_ptr<AudioHardware> hw = AudioHardware::create();
  SimulatedAudioHardware sim{hw};

  std::shared_ptr<SimulatedAudioDevice> output(std::string name, std::uint32_t channels, std::uint32_t frames = 512,
                                               double rate = 48000, bool hidden = false) {
    SimulatedDeviceConfig c;
    // Built before the next line moves the name out; swapped, the uid would be just the suffix.
    c.uid = name + "_UID";
    c.name = std::move(name);
    c.outputChannels = channels;
    // Each device cycle asks for `frames` frames at `rate`; for example, 512 at 48 kHz gives 93.75
    // cycles a second.
    c.clock = {rate, frames, 0};
    c.hidden = hidden;
    auto device = sim.addDevice(c);
    // Keeps the samples the device receives for received(); no test here keeps more than 96000
    // frames per channel.
    device->keepReceived(96000);
    return device;
  }
};

using AudioEngineTest = Fixture;

// Nodes are attached as source, B, A and connected out of order, so only a render plan sorted by
// signal can produce the order the test checks.
TEST_F(AudioEngineTest, RendersInSignalOrderAndTapsDeliverWholeBuffersOnTheTapQueue) {
  auto speakers = output("Speakers", 2);
  std::vector<std::string> log;
  AudioEngine engine(hw);
  auto source = sourceOf([](double n) { return static_cast<float>(n * 1e-6); }, &log);
  auto a = std::make_shared<Probe>("A", log, 1.0f);
  auto b = std::make_shared<Probe>("B", log, 0.5f);
  for (const auto& node : std::vector<std::shared_ptr<AudioNode>>{source, b, a}) ASSERT_TRUE(engine.attach(node));
  ASSERT_TRUE(engine.connect(b, engine.mainMixerNode(), kFormat));  // connected out of order on purpose
  ASSERT_TRUE(engine.connect(source, a, kFormat));
  ASSERT_TRUE(engine.connect(a, b, kFormat));

  struct Tapped {
    double sampleTime;
    std::vector<float> left;
    bool onOtherQueue;
  };
  std::vector<Tapped> tapped;
  // Taps B's bus 0 in 2048-frame buffers, recording the stream position, the left channel, and
  // whether delivery ran off both the main queue and the device's I/O queue.
  ASSERT_TRUE(b->installTap(0, 2048, std::nullopt, [&](const AudioPCMBuffer& buffer, const AudioTimeStamp& when) {
    const float* left = buffer.floatChannelData()[0];
    tapped.push_back({when.sampleTime, std::vector<float>(left, left + buffer.frameLength()),
                      !rt::DispatchQueue::main().isCurrent() && !speakers->ioQueue().isCurrent()});
  }));
  // A second tap on the same bus is refused.
  EXPECT_FALSE(b->installTap(0, 1024, std::nullopt, [](const AudioPCMBuffer&, const AudioTimeStamp&) {}));
  // Bus 1 is refused because every node has one output.
  EXPECT_FALSE(a->installTap(1, 1024, std::nullopt, [](const AudioPCMBuffer&, const AudioTimeStamp&) {}));

  ASSERT_FALSE(engine.start());
  EXPECT_TRUE(engine.isRunning());
  loop.advanceSeconds(0.5);  // 46 cycles of 512 frames

  // Each of the 46 cycles renders source, A and B once.
  ASSERT_EQ(log.size(), 46u * 3u);
  for (std::size_t i = 0; i < log.size(); i += 3) {
    ASSERT_EQ((std::vector<std::string>{log[i], log[i + 1], log[i + 2]}), (std::vector<std::string>{"source", "A", "B"}));
  }
  const auto received = speakers->received();
  ASSERT_EQ(received[0].size(), 46u * 512u);
  // A passes the ramp unchanged and B halves it; for example, sample 1000 plays as 0.001 × 0.5 =
  // 0.0005.
  for (std::size_t n = 0; n < received[0].size(); ++n) ASSERT_FLOAT_EQ(received[0][n], static_cast<float>(n * 1e-6) * 0.5f);

  // 46 × 512 = 23552 frames hold 11 whole 2048-frame buffers; the half buffer left over is not
  // delivered.
  ASSERT_EQ(tapped.size(), 46u * 512u / 2048u);
  for (std::size_t k = 0; k < tapped.size(); ++k) {
    // Buffers are consecutive from stream position 0, so buffer k starts at k × 2048.
    EXPECT_EQ(tapped[k].sampleTime, static_cast<double>(k * 2048));
    ASSERT_EQ(tapped[k].left.size(), 2048u);
    EXPECT_TRUE(tapped[k].onOtherQueue);
    // B's output reaches the device unchanged, so each tapped buffer equals the matching stretch
    // of what the device played.
    EXPECT_TRUE(std::equal(tapped[k].left.begin(), tapped[k].left.end(), received[0].begin() + k * 2048));
  }

  b->removeTap(0);
  const std::size_t before = tapped.size();
  // A further 0.2 s renders about 18 more cycles, which must bring no delivery.
  loop.advanceSeconds(0.2);
  EXPECT_EQ(tapped.size(), before);
  engine.stop();
  EXPECT_FALSE(engine.isRunning());
  // stop() also ends the device's I/O.
  EXPECT_FALSE(speakers->isRunningSomewhere());
}

// The processing chain of the audio manager: hum filter, voice equaliser, compressor, main mixer.
void buildChain(AudioEngine& engine) {
  // Source, then a hum filter, a voice equaliser and a compressor in series into the main mixer.
  auto source = sourceOf(voiceLike);
  // Band 0 cuts below 70 Hz; bands 1 … 6 notch 50, 100, … 300 Hz at bandwidth 0.25.
  auto hum = std::make_shared<AudioUnitEQ>(7);
  hum->band(0).setFilterType(EQFilterType::highPass);
  hum->band(0).setFrequency(70);
  for (int k = 1; k <= 6; ++k) {
    hum->band(k).setFilterType(EQFilterType::bandStop);
    hum->band(k).setFrequency(50.0f * k);
    hum->band(k).setBandwidth(0.25f);
  }
  // Shelves at 120 Hz (+3 dB) and 10 kHz (+2 dB), bells at 250 Hz (−2 dB) and 3.5 kHz (+4 dB),
  // with 6 dB of global gain.
  auto eq = std::make_shared<AudioUnitEQ>(4);
  const EQFilterType types[] = {EQFilterType::lowShelf, EQFilterType::parametric, EQFilterType::parametric,
                                EQFilterType::highShelf};
  const float frequencies[] = {120, 250, 3500, 10000}, gains[] = {3, -2, 4, 2};
  for (int k = 0; k < 4; ++k) {
    eq->band(k).setFilterType(types[k]);
    eq->band(k).setFrequency(frequencies[k]);
    eq->band(k).setBandwidth(1);
    eq->band(k).setGain(gains[k]);
  }
  eq->setGlobalGain(6);
  auto dcmp = AudioUnitEffect::make({kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor, kAudioUnitManufacturer_Apple});
  ASSERT_TRUE(dcmp);
  // A threshold of −18 dB with 6 dB of headroom gives the −12 dBFS ceiling the offline test relies
  // on, lifted by the 3 dB overall gain.
  dcmp->setParameter(kDynamicsProcessorParam_Threshold, kAudioUnitScope_Global, 0, -18);
  dcmp->setParameter(kDynamicsProcessorParam_HeadRoom, kAudioUnitScope_Global, 0, 6);
  dcmp->setParameter(kDynamicsProcessorParam_AttackTime, kAudioUnitScope_Global, 0, 0.003f);
  dcmp->setParameter(kDynamicsProcessorParam_ReleaseTime, kAudioUnitScope_Global, 0, 0.2f);
  dcmp->setParameter(kDynamicsProcessorParam_OverallGain, kAudioUnitScope_Global, 0, 3);
  for (const std::shared_ptr<AudioNode>& node : std::vector<std::shared_ptr<AudioNode>>{source, hum, eq, dcmp}) {
    ASSERT_TRUE(engine.attach(node));
  }
  ASSERT_TRUE(engine.connect(source, hum, kFormat));
  ASSERT_TRUE(engine.connect(hum, eq, kFormat));
  ASSERT_TRUE(engine.connect(eq, dcmp, kFormat));
  ASSERT_TRUE(engine.connect(dcmp, engine.mainMixerNode(), kFormat));
  // The 0.9 here also scales the expected peak bound in the offline test.
  engine.mainMixerNode()->setOutputVolume(0.9f);
}

TEST_F(AudioEngineTest, OfflineRenderingEqualsClockedRendering) {
  // Clocked: 480-frame device cycles.
  auto speakers = output("Speakers", 2, 480);
  {
    AudioEngine engine(hw);
    buildChain(engine);
    ASSERT_FALSE(engine.start());
    // 1.01 s at 48 kHz is 48480 frames, exactly 101 cycles of 480.
    loop.advanceSeconds(1.01);
    engine.stop();
  }
  const auto clocked = speakers->received();
  ASSERT_EQ(clocked[0].size(), 48480u);

  // Offline: 512-frame renders.
  AudioEngine engine(hw);
  buildChain(engine);
  // Offline renders come in 512-frame pieces, so their boundaries never line up with the clocked
  // run's 480-frame cycles.
  ASSERT_FALSE(engine.enableManualRenderingMode(ManualRenderingMode::offline, kFormat, 512));
  ASSERT_FALSE(engine.start());
  AudioPCMBuffer buffer(engine.manualRenderingFormat(), 512);
  std::vector<float> left, right;
  // 95 × 512 = 48640 frames covers all 48480 clocked samples.
  for (int k = 0; k < 95; ++k) {
    ASSERT_EQ(engine.renderOffline(512, buffer), ManualRenderingStatus::success);
    ASSERT_EQ(buffer.frameLength(), 512u);
    left.insert(left.end(), buffer.floatChannelData()[0], buffer.floatChannelData()[0] + 512);
    right.insert(right.end(), buffer.floatChannelData()[1], buffer.floatChannelData()[1] + 512);
  }
  float peak = 0;
  for (std::size_t n = 0; n < clocked[0].size(); ++n) {
    // Exact equality: filter and compressor state must carry across calls whatever the piece size.
    ASSERT_EQ(left[n], clocked[0][n]) << n;
    ASSERT_EQ(right[n], clocked[1][n]) << n;
    // Skips the first 4800 frames (0.1 s), where the compressor is still reacting to the onset.
    if (n >= 4800) peak = std::max(peak, std::fabs(left[n]));
  }
  // The chain passed the signal (about 0 dBFS after the equalisers), and once the onset has passed
  // the compressor holds it near −9 dBFS (−12 dBFS ceiling + 3 dB; short peaks overshoot by a
  // dB or two), times the mixer's 0.9.
  EXPECT_GT(peak, 0.2f);
  // The bound is 0.9 × 10^(−6/20) ≈ 0.451, i.e. −6 dBFS before the mixer, which leaves room for
  // overshoot above −9 dBFS. The lower bound of 0.2 shows the signal got through.
  EXPECT_LT(peak, 0.9f * std::pow(10.0f, -6.0f / 20));
}

// The hum-filter self-test's use of offline rendering: a 440 Hz tone of 0.25 through the seven
// bands laid out like the live hum filter at 50 Hz, with some bands bypassed, rendered in 512-frame
// pieces; the peak of renders 10 … 29 is the tone's peak times the active bands' response.
TEST_F(AudioEngineTest, OfflineRenderingServesTheHumFilterSelfTest) {
  struct Variant {
    std::string name;
    bool highPass;
    int notches;  // bands 1 … notches active
  } variants[] = {{"allBypassed", false, 0}, {"highPassOnly", true, 0}, {"oneNotch", false, 1},
                  {"sixNotches", false, 6}, {"full", true, 6}};
  // A fresh engine per variant, so no filter state leaks between variants.
  for (const auto& v : variants) {
    AudioEngine engine(hw);
    auto tone = sourceOf([](double n) { return static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 440 * n / 48000)); });
    auto hum = std::make_shared<AudioUnitEQ>(7);
    hum->band(0).setFilterType(EQFilterType::highPass);
    hum->band(0).setFrequency(70);
    // The high-pass acts only in variants that ask for it.
    hum->band(0).setBypass(!v.highPass);
    for (int k = 1; k <= 6; ++k) {
      hum->band(k).setFilterType(EQFilterType::bandStop);
      hum->band(k).setFrequency(50.0f * k);
      hum->band(k).setBandwidth(0.25f);
      // Bands 1 … notches stay active; for example, with oneNotch only the 50 Hz notch filters.
      hum->band(k).setBypass(k > v.notches);
    }
    engine.attach(tone);
    engine.attach(hum);
    engine.connect(tone, hum, kFormat);
    engine.connect(hum, engine.mainMixerNode(), kFormat);
    ASSERT_FALSE(engine.enableManualRenderingMode(ManualRenderingMode::offline, kFormat, 512));
    ASSERT_FALSE(engine.start());
    AudioPCMBuffer buffer(engine.manualRenderingFormat(), 512);
    float peak = 0;
    for (int render = 0; render < 30; ++render) {
      ASSERT_EQ(engine.renderOffline(512, buffer), ManualRenderingStatus::success);
      // Only renders 10 … 29 count, from frame 5120 (about 0.107 s) on, so the filters have
      // settled.
      for (std::uint32_t i = 0; render >= 10 && i < buffer.frameLength(); ++i) {
        peak = std::max(peak, std::fabs(buffer.floatChannelData()[0][i]));
      }
    }
    engine.stop();
    double expected = 0.25;
    for (int k = 0; k < 7; ++k) {
      // Expected peak: 0.25 times each band's magnitude response at 440 Hz, as designed for 48
      // kHz; the mixer adds nothing at its default volume.
      expected *= std::abs(ParametricEqualizer::design(hum->band(k), 48000).response(48000, 440));
    }
    EXPECT_NEAR(peak, expected, 0.002) << v.name;
  }
}

TEST_F(AudioEngineTest, OfflineRenderingChecksItsCallers) {
  AudioEngine engine(hw);
  // Attached but never connected; the checks below concern only the offline mode's preconditions.
  engine.attach(sourceOf([](double) { return 0.25f; }));
  AudioPCMBuffer buffer(kFormat, 512);
  AudioEngineError error;
  EXPECT_EQ(engine.renderOffline(512, buffer, &error), ManualRenderingStatus::error);  // not in the offline mode
  ASSERT_FALSE(engine.enableManualRenderingMode(ManualRenderingMode::offline, kFormat, 256));
  EXPECT_EQ(engine.renderOffline(256, buffer, &error), ManualRenderingStatus::error);  // not started
  ASSERT_FALSE(engine.start());
  // 512 frames exceed the 256 set as the maximum.
  EXPECT_EQ(engine.renderOffline(512, buffer, &error), ManualRenderingStatus::error);  // above the maximum
  EXPECT_EQ(error.code, kAudioUnitErr_InvalidParameter);
  AudioPCMBuffer mono(AudioFormat::standard(48000, 1), 256);
  // The frame count is allowed, but a mono buffer is not of the stereo manual rendering format.
  EXPECT_EQ(engine.renderOffline(256, mono, &error), ManualRenderingStatus::error);
  // With every precondition met, rendering succeeds without an error pointer.
  EXPECT_EQ(engine.renderOffline(256, buffer), ManualRenderingStatus::success);
  EXPECT_TRUE(engine.enableManualRenderingMode(ManualRenderingMode::offline, kFormat, 256));  // only while stopped
}

TEST_F(AudioEngineTest, TheOutputUnitRoutesToAnOutputDeviceAndRefusesOthers) {
  auto speakers = output("Speakers", 2);
  // A hidden output device, chosen only through the unit and never as the default.
  auto feeder = output("Feeder", 2, 512, 48000, /*hidden=*/true);
  SimulatedDeviceConfig micConfig;
  micConfig.name = "Mic";
  micConfig.uid = "Mic_UID";
  micConfig.inputChannels = 1;
  // An input-only device, which the unit must refuse as an output.
  auto mic = sim.addDevice(micConfig);

  AudioEngine engine(hw);
  auto source = sourceOf([](double) { return 0.25f; });
  engine.attach(source);
  engine.connect(source, engine.mainMixerNode(), kFormat);
  AudioOutputUnit* unit = engine.outputNode()->audioUnit();
  ASSERT_NE(unit, nullptr);

  const AudioObjectID micID = mic->objectID(), feederID = feeder->objectID(), unknown = 4242;
  // Each row sets a property and expects a status: an input-only device, an unknown ID, a 2-byte
  // value, the output scope, element 1 and another property are each refused. Only the last row is
  // valid.
  struct Case {
    AudioUnitPropertyID property;
    AudioUnitScope scope;
    AudioUnitElement element;
    const AudioObjectID* id;
    std::uint32_t size;
    OSStatus status;
  } cases[] = {
      {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &micID, 4, kAudioUnitErr_InvalidPropertyValue},
      {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &unknown, 4, kAudioHardwareBadDeviceError},
      {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &feederID, 2, kAudioUnitErr_InvalidPropertyValue},
      {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Output, 0, &feederID, 4, kAudioUnitErr_InvalidScope},
      {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1, &feederID, 4, kAudioUnitErr_InvalidElement},
      {2001, kAudioUnitScope_Global, 0, &feederID, 4, kAudioUnitErr_InvalidProperty},
      {kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &feederID, 4, noErr},
  };
  for (const auto& c : cases) {
    // On failure, the message shows the device ID the row used.
    EXPECT_EQ(unit->setProperty(c.property, c.scope, c.element, c.id, c.size), c.status) << *c.id;
  }
  EXPECT_EQ(unit->currentDevice(), feederID);

  // Starting plays on the device the unit was given, not on the default speakers.
  ASSERT_FALSE(engine.start());
  EXPECT_EQ(engine.outputNode()->outputFormat(0), AudioFormat::standard(48000, 2));
  loop.advanceSeconds(0.1);
  EXPECT_GT(feeder->framesConsumed(), 0u);
  EXPECT_EQ(speakers->framesConsumed(), 0u);
  // The constant source reaches the hidden device's channel 1 at full value.
  EXPECT_FLOAT_EQ(feeder->received()[1][100], 0.25f);

  // Moving a running engine to another device.
  ASSERT_EQ(unit->setCurrentDevice(speakers->objectID()), noErr);
  const auto fed = feeder->framesConsumed();
  loop.advanceSeconds(0.1);
  // The old device receives nothing more and no longer runs I/O.
  EXPECT_EQ(feeder->framesConsumed(), fed);
  EXPECT_GT(speakers->framesConsumed(), 0u);
  EXPECT_FALSE(feeder->isRunningSomewhere());
}

TEST_F(AudioEngineTest, StartFailsWithAnErrorThatNamesItsCause) {
  AudioEngine engine(hw);
  auto source = sourceOf([](double) { return 0.25f; });
  engine.attach(source);
  engine.connect(source, engine.mainMixerNode(), kFormat);

  auto error = engine.start();  // no output device at all
  ASSERT_TRUE(error);
  // With no output device at all, start() fails with the bad-device code.
  EXPECT_EQ(error->code, kAudioHardwareBadDeviceError);
  EXPECT_FALSE(engine.isRunning());

  auto speakers = output("Speakers", 2);
  // The simulated device fails its I/O start, and that status reaches the caller as the error's
  // code.
  speakers->setIOStartError(kAudioHardwareNotRunningError);
  error = engine.start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kAudioHardwareNotRunningError);
  EXPECT_FALSE(error->localizedDescription().empty());
  // Checks the format that AudioEngineError::description() builds.
  EXPECT_EQ(error->description(), "Error Domain=orvella.audio.engine Code=" + std::to_string(kAudioHardwareNotRunningError) +
                                      " \"" + error->localizedDescription() + "\"");
  EXPECT_FALSE(engine.isRunning());

  // A failed start leaves the same engine able to start once the device works.
  speakers->setIOStartError(kAudioHardwareNoError);
  EXPECT_FALSE(engine.start());
  EXPECT_TRUE(engine.isRunning());
}

TEST_F(AudioEngineTest, MixerVolumeAndDeviceChannelsShapeWhatIsPlayed) {
  auto mono = output("Mono", 1);
  AudioEngine engine(hw);
  // Channel 0 holds 0.5 and channel 1 holds 0.1, so a mono device gets (0.5 + 0.1) / 2 = 0.3
  // before the mixer's volume.
  auto left = std::make_shared<AudioSourceNode>(kFormat, [](bool&, const AudioTimeStamp&, std::uint32_t n, AudioBufferList* out) {
    std::fill_n(static_cast<float*>(out->buffers[0].data), n, 0.5f);
    std::fill_n(static_cast<float*>(out->buffers[1].data), n, 0.1f);
    return noErr;
  });
  engine.attach(left);
  engine.connect(left, engine.mainMixerNode(), kFormat);
  engine.mainMixerNode()->setOutputVolume(0.5f);
  ASSERT_FALSE(engine.start());
  loop.advanceSeconds(0.05);
  EXPECT_FLOAT_EQ(mono->received()[0][10], 0.5f * 0.3f);  // the mean of the two channels
  // Dropping the volume to zero must glide rather than jump.
  engine.mainMixerNode()->setOutputVolume(0.0f);
  loop.advanceSeconds(0.05);
  const auto received = mono->received()[0];
  EXPECT_EQ(received.back(), 0.0f);
  // The change glided: no step larger than a 10 ms ramp makes.
  for (std::size_t n = 1; n < received.size(); ++n) ASSERT_LT(std::fabs(received[n] - received[n - 1]), 0.15f / 400);
}

TEST_F(AudioEngineTest, PlaysIntoADeviceAtAnotherRate) {
  // A 44.1 kHz device with 441-frame cycles, so the 48 kHz graph is fed through the
  // linear-interpolation converter.
  auto interface = output("Interface", 2, 441, 44100);
  AudioEngine engine(hw);
  auto tone = sourceOf([](double n) { return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * n / 48000)); });
  engine.attach(tone);
  engine.connect(tone, engine.mainMixerNode(), kFormat);
  ASSERT_FALSE(engine.start());
  // One second is 100 cycles, 44100 frames.
  loop.advanceSeconds(1.0);
  engine.stop();
  const auto s = interface->received()[0];
  ASSERT_EQ(s.size(), 44100u);
  int crossings = 0;
  float peak = 0;
  for (std::size_t n = 1; n < s.size(); ++n) {
    if (s[n - 1] < 0 && s[n] >= 0) ++crossings;
    peak = std::max(peak, std::fabs(s[n]));
  }
  // The converter keeps the pitch: a 1 kHz tone makes about 1000 upward zero crossings in one
  // second.
  EXPECT_NEAR(crossings, 1000, 1);
  // Interpolating between samples keeps the 0.5 peak within 0.01.
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST_F(AudioEngineTest, TheGraphChangesOnlyWhileStopped) {
  output("Speakers", 2);
  AudioEngine engine(hw), other(hw);
  auto source = sourceOf([](double) { return 0.1f; });
  auto eq = std::make_shared<AudioUnitEQ>(2);
  ASSERT_TRUE(engine.attach(source));
  EXPECT_FALSE(other.attach(source));  // one engine per node
  EXPECT_FALSE(engine.connect(source, eq, kFormat));  // eq not attached
  ASSERT_TRUE(engine.attach(eq));
  EXPECT_FALSE(engine.connect(source, eq, AudioFormat::standard(44100, 2)));  // another rate
  // Refused although its rate and channel count match, because it is not the standard format the
  // graph uses.
  EXPECT_FALSE(engine.connect(source, eq, AudioFormat{48000, 2, true, AudioCommonFormat::float32}));
  ASSERT_TRUE(engine.connect(source, eq, kFormat));
  ASSERT_TRUE(engine.connect(eq, engine.mainMixerNode(), kFormat));
  ASSERT_FALSE(engine.start());
  // Once running, connect() is refused.
  EXPECT_FALSE(engine.connect(source, engine.mainMixerNode(), kFormat));
  // Once running, attach() is refused.
  EXPECT_FALSE(engine.attach(std::make_shared<AudioUnitEQ>(1)));
  // An unknown effect subtype yields no unit.
  EXPECT_EQ(AudioUnitEffect::make({kAudioUnitType_Effect, fourCC("xxxx"), kAudioUnitManufacturer_Apple}), nullptr);
}

TEST_F(AudioEngineTest, ABypassedUnitPassesTheSignalUntouched) {
  AudioEngine engine(hw);
  auto source = sourceOf(voiceLike);
  auto dcmp = AudioUnitEffect::make({kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor, kAudioUnitManufacturer_Apple});
  auto eq = std::make_shared<AudioUnitEQ>(1);
  // Settings that would audibly change the signal were the units active.
  eq->band(0).setGain(12);
  eq->setGlobalGain(-6);
  dcmp->setParameter(kDynamicsProcessorParam_Threshold, kAudioUnitScope_Global, 0, -40);
  // This parameter is accepted only in the global scope.
  EXPECT_EQ(dcmp->setParameter(kDynamicsProcessorParam_Threshold, kAudioUnitScope_Output, 0, -40), kAudioUnitErr_InvalidScope);
  dcmp->setBypass(true);
  eq->setBypass(true);
  for (const std::shared_ptr<AudioNode>& n : std::vector<std::shared_ptr<AudioNode>>{source, eq, dcmp}) engine.attach(n);
  engine.connect(source, eq, kFormat);
  engine.connect(eq, dcmp, kFormat);
  engine.connect(dcmp, engine.mainMixerNode(), kFormat);
  ASSERT_FALSE(engine.enableManualRenderingMode(ManualRenderingMode::offline, kFormat, 1024));
  ASSERT_FALSE(engine.start());
  AudioPCMBuffer buffer(kFormat, 1024);
  ASSERT_EQ(engine.renderOffline(1024, buffer), ManualRenderingStatus::success);
  // Bypassed units and the mixer at its default volume pass the source's samples exactly.
  for (std::uint32_t n = 0; n < 1024; ++n) ASSERT_EQ(buffer.floatChannelData()[0][n], voiceLike(n));

  // Leaving the bypass crossfades into the processed signal (no step), which then differs.
  dcmp->setBypass(false);
  // The second render covers stream frames 1024 … 2047.
  ASSERT_EQ(engine.renderOffline(1024, buffer), ManualRenderingStatus::success);
  float largestStep = 0;
  for (std::uint32_t n = 1; n < 1024; ++n) {
    largestStep = std::max(largestStep, std::fabs(buffer.floatChannelData()[0][n] - buffer.floatChannelData()[0][n - 1]));
  }
  // The source's own largest step is under 0.05 per sample (mostly from the 3100 Hz part), so 0.1
  // allows it but not a jump.
  EXPECT_LT(largestStep, 0.1f);
  // Frame 1000 of this render is stream sample 2024, now processed.
  EXPECT_NE(buffer.floatChannelData()[0][1000], voiceLike(2024));
}

}  // namespace
}  // namespace orvella
