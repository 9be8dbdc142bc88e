// AudioInputManager: where the processed voice goes (the virtual microphone's feeder device or
// the default output), the meter tap after the compressor, and the monitor engine.
#include <string>

#include "app/audio/AudioInputManager.h"
#include "app/audio/AudioRingBuffer.h"
#include "app/audio/MeterTap.h"
#include "app/shell/DebugLog.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/engine/AudioUnitEffect.h"

namespace orvella {
namespace {

// Full volume for the process engine's mixer whenever a virtual-mic device was found, whether or
// not the output unit accepted it.
constexpr float kRoutedVolume = 1.0f;
// Used both for the process engine playing on the default output with monitoring on and for the
// separate monitor engine's mixer.
constexpr float kMonitorVolume = 0.9f;
constexpr float kSilentVolume = 0.0f;
constexpr std::uint32_t kTapFrames = 2048;

}  // namespace

// Asks the hardware's system object to map a UID to a device, passing the UID as the qualifier; a
// failing call and an unknown ID both give nullopt, so callers can fall back.
std::optional<AudioObjectID> AudioInputManager::translateUID(const std::string& uid) const {
  const AudioPropertyValue qualifier = uid;
  AudioObjectID id = kAudioObjectUnknown;
  const OSStatus status = environment_.hardware->getPropertyData(
      kAudioObjectSystemObject, {kAudioHardwarePropertyTranslateUIDToDevice}, id, &qualifier);
  if (status != kAudioHardwareNoError || id == kAudioObjectUnknown) return std::nullopt;
  return id;
}

// Scans every device and returns the first whose UID equals the public virtual microphone's UID,
// or nullopt when none does.
std::optional<AudioObjectID> AudioInputManager::virtualMicDeviceID() const {
  for (AudioObjectID id : allDeviceIDs()) {
    if (deviceUID(id) == std::optional<std::string>(kVirtualMicDeviceUID)) return id;
  }
  return std::nullopt;
}

// Returns true only when the output unit accepted a virtual-mic device. The feeder is tried by UID
// first, then the public microphone, which is input-only and is refused by the unit; that refusal
// sets the engine status and logs the error. With sending off, no consumer, or neither device
// found, nothing is logged and the mixer volume follows monitoring.
bool AudioInputManager::routeOutput(AudioEngine& engine) {
  if (sendToVirtualMic_ && virtualMicConsumerActive_) {
    auto id = translateUID(kVirtualMicFeederUID);
    if (!id) id = virtualMicDeviceID();
    if (id) {
      bool routed = false;
      AudioOutputUnit* unit = engine.outputNode() ? engine.outputNode()->audioUnit() : nullptr;
      if (unit) {
        const AudioObjectID device = *id;
        const OSStatus status = unit->setProperty(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                                  &device, sizeof device);
        if (status != noErr) {
          setEngineStatus("Couldn't route to the virtual mic (error " + std::to_string(status) + ").");
        }
        DebugLog::log("routing: process output → virtual mic " + std::to_string(device) +
                      ", err=" + std::to_string(status));
        routed = status == noErr;
      }
      // Also when the device could not be set: the engine then plays on the default output.
      engine.mainMixerNode()->setOutputVolume(kRoutedVolume);
      return routed;
    }
  }
  // The engine still runs and the tap still measures while nothing is heard.
  engine.mainMixerNode()->setOutputVolume(monitorEnabled_ ? kMonitorVolume : kSilentVolume);
  return false;
}

// The callback holds only weak references, so it keeps neither the manager nor the meter alive. It
// runs off the main thread, copies any bands into a vector and hands the reading to the main
// queue, where the manager is checked again because it may be gone by then.
void AudioInputManager::installMeterTap(AudioUnitEffect& compressor) {
  QPointer<AudioInputManager> weak(this);
  std::weak_ptr<MeterTap> tap = meterTap_;
  compressor.installTap(0, kTapFrames, std::nullopt, [weak, tap](const AudioPCMBuffer& buffer, const AudioTimeStamp&) {
    auto meter = tap.lock();
    if (!meter) return;
    auto reading = meter->process(buffer);
    if (!reading) return;
    std::optional<std::vector<float>> bands;
    if (reading->bands) bands.emplace(reading->bands->begin(), reading->bands->end());
    rt::DispatchQueue::main().async([weak, level = reading->levelDB, peak = reading->peakDB, bands = std::move(bands)] {
      if (weak) weak->applyMeterReading(level, peak, bands);
    });
  });
}

// recentPeak_ keeps the loudest peak until the tick resets it to -120. Clipping only latches on
// here: a 0.95 peak (about -0.45 dB) sets it, a 0.94 peak (about -0.54 dB) does not. A reading
// without bands leaves the spectrum and its signal alone.
void AudioInputManager::applyMeterReading(float levelDB, float peakDB, std::optional<std::vector<float>> bands) {
  setLevelDB(levelDB);
  setPeakDB(peakDB);
  recentPeak_ = std::max(recentPeak_, peakDB);
  if (peakDB > -0.5f) setClipped(true);
  if (bands) setSpectrum(std::move(*bands));
}

// Without routing the process engine itself is audible, so the tap stops feeding the monitor ring.
// With routing and monitoring on, a second 48 kHz stereo engine plays what its source pulls from
// the ring at monitor volume; it is kept only if it starts, otherwise it and its source are
// destroyed on return.
void AudioInputManager::startMonitorEngine(bool routed) {
  if (!routed) {
    meterTap_->setFeedsMonitor(false);
    return;
  }
  meterTap_->setFeedsMonitor(monitorEnabled_);
  if (!monitorEnabled_) return;
  monitorRing_->configure(2, 32768, 12000);

  const AudioFormat format = AudioFormat::standard(48000, 2);
  auto engine = std::make_unique<AudioEngine>(environment_.hardware);
  auto source = std::make_shared<AudioSourceNode>(
      format, [ring = monitorRing_](bool&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList* output) -> OSStatus {
        ring->read(output, frames);
        return noErr;
      });
  engine->attach(source);
  engine->connect(source, engine->mainMixerNode(), format);
  engine->mainMixerNode()->setOutputVolume(kMonitorVolume);
  engine->prepare();
  if (auto error = engine->start()) {
    // The tap keeps filling the ring, which nobody reads; the user is not told.
    DebugLog::log("monitor engine start failed: " + error->description());
    return;
  }
  monitorEngine_ = std::move(engine);
  monitorSourceNode_ = std::move(source);
}

}  // namespace orvella
