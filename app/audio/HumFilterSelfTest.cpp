/*
 * Runs the hum-filter self-test. For each variant name it builds a fresh offline engine: the test
 * tone goes through a seven-band EQ into the main mixer. It renders thirty 512-frame blocks and
 * logs the peak of channel 0 over the blocks after the first ten. The variants differ only in
 * which bands are bypassed, so the logged peaks, compared with the tone's 0.25, show what each
 * stage removes.
 */
#include "app/audio/HumFilterSelfTest.h"

#include <cmath>
#include <cstdio>

#include "app/audio/TestTone.h"
#include "app/shell/DebugLog.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioUnitEQ.h"

namespace orvella::HumFilterSelfTest {
namespace {

constexpr std::uint32_t kFrames = 512;
constexpr int kRenders = 30;
// Renders 0 … 9 are rendered but not measured, so the peak comes from renders 10 … 29.
constexpr int kSettleRenders = 10;

}  // namespace

void run() {
  for (const char* variant : kVariants) {
    const float peak = renderPeak(variant);
    char line[128];
    std::snprintf(line, sizeof line, "humtest %s: peak=%.4f (source tone 0.25)", variant, static_cast<double>(peak));
    DebugLog::log(line);
  }
}

float renderPeak(const std::string& variant) {
  const AudioFormat format = AudioFormat::standard(48000, 2);
  auto source = TestTone::sourceNode(format);

  // The live hum filter's table with its base fixed at 50 Hz.
  auto filter = std::make_shared<AudioUnitEQ>(7);
  filter->band(0).setFilterType(EQFilterType::highPass);
  filter->band(0).setFrequency(70);
  for (int k = 1; k <= 6; ++k) {
    filter->band(k).setFilterType(EQFilterType::bandStop);
    filter->band(k).setFrequency(50.0f * static_cast<float>(k));
    filter->band(k).setBandwidth(0.25f);
  }
  // Only allBypassed, oneNotch and sixNotches drop the high pass. highPassOnly has no notches,
  // oneNotch keeps the 50 Hz band, and sixNotches and full keep all six. Any other name runs like
  // full.
  const bool highPass = variant != "allBypassed" && variant != "oneNotch" && variant != "sixNotches";
  const int notches = variant == "allBypassed" || variant == "highPassOnly" ? 0 : (variant == "oneNotch" ? 1 : 6);
  filter->band(0).setBypass(!highPass);
  // Band k stays active only when k ≤ notches.
  for (int k = 1; k <= 6; ++k) filter->band(k).setBypass(k > notches);

  AudioEngine engine;
  engine.attach(source);
  engine.attach(filter);
  engine.connect(source, filter, format);
  engine.connect(filter, engine.mainMixerNode(), format);

  // Manual offline rendering is enabled before start(). start() runs only if enabling succeeded,
  // and either error makes the variant report −1.
  auto error = engine.enableManualRenderingMode(ManualRenderingMode::offline, format, kFrames);
  if (!error) error = engine.start();
  if (error) {
    DebugLog::log("humtest " + variant + ": engine setup failed " + error->description());
    return -1.0f;
  }
  AudioPCMBuffer buffer(engine.manualRenderingFormat(), kFrames);
  float peak = 0;
  for (int render = 0; render < kRenders; ++render) {
    // A failed render or a buffer without float data ends the loop early, returning the peak
    // gathered so far, which may be 0.
    if (engine.renderOffline(kFrames, buffer) != ManualRenderingStatus::success) break;
    const float* const* channels = buffer.floatChannelData();
    if (!channels) break;
    if (render < kSettleRenders) continue;
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
      const float magnitude = std::fabs(channels[0][i]);
      if (magnitude > peak) peak = magnitude;
    }
  }
  engine.stop();
  return peak;
}

}  // namespace orvella::HumFilterSelfTest
