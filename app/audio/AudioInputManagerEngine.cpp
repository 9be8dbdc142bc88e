// AudioInputManager: building, starting and tearing down the capture session and the processing
// engine (source → hum filter → voice equaliser → compressor → main mixer).
#include <string>

#include "app/audio/AudioCaptureSink.h"
#include "app/audio/AudioInputManager.h"
#include "app/audio/AudioRingBuffer.h"
#include "app/audio/MeterTap.h"
#include "app/audio/MicCheck.h"
#include "app/audio/NoiseChain.h"
#include "app/audio/SpectrumAnalyzer.h"
#include "app/shell/DebugLog.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/engine/AudioUnitEQ.h"
#include "platform/audio/engine/AudioUnitEffect.h"
#include "platform/audio/capture/CaptureAuthorization.h"
#include "platform/audio/capture/CaptureAudioDataOutput.h"
#include "platform/audio/capture/CaptureDevice.h"
#include "platform/audio/capture/CaptureDeviceInput.h"
#include "platform/audio/capture/CaptureSession.h"
#include "platform/audio/units/DynamicsProcessor.h"

namespace orvella {
namespace {

constexpr double kEngineRate = 48000;
constexpr std::uint32_t kEngineChannels = 2;

const char* const kCaptureFailed = "Couldn't open the selected mic for capture. Try another device.";

}  // namespace

// The send path needs all three flags together: with the virtual mic installed but nothing
// consuming it, the engine stays off unless the panel is visible.
bool AudioInputManager::engineShouldRun() const {
  return panelVisible_ || (sendToVirtualMic_ && virtualMicInstalled_ && virtualMicConsumerActive_);
}

// Prefers the selected device while the hardware can still open it by uid; otherwise it looks for
// the system default input among devices_, then takes devices_.front(). It returns nullopt when
// neither resolves, and rebuildEngine turns that into kCaptureFailed.
std::optional<std::string> AudioInputManager::captureDeviceUID() const {
  if (auto selected = selectedDevice()) {
    if (CaptureDevice::withUniqueID(selected->uid, environment_.hardware)) return selected->uid;
  }
  // The fallback comes from the offered list only: the virtual microphone is never in it, and
  // capturing it would record the engine's own output.
  std::optional<InputDevice> fallback;
  // If the property read fails, the loop is skipped and the search falls through to the front of
  // the list.
  AudioObjectID defaultInput = kAudioObjectUnknown;
  if (environment_.hardware->getPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultInputDevice},
                                             defaultInput) == kAudioHardwareNoError) {
    for (const auto& d : devices_) {
      if (d.id == defaultInput) {
        fallback = d;
        break;
      }
    }
  }
  // When the default input is not among devices_, the first listed device is tried. An empty list
  // leaves no fallback.
  if (!fallback && !devices_.empty()) fallback = devices_.front();
  // The fallback must also still open by uid, because devices_ can still name a device the
  // hardware no longer has.
  if (fallback && fallback->uid != kVirtualMicDeviceUID &&
      CaptureDevice::withUniqueID(fallback->uid, environment_.hardware)) {
    return fallback->uid;
  }
  return std::nullopt;
}

// Always tears down the current engine and session first, so a rebuild that stops early leaves
// everything stopped. After the checks, the order is: session configured, ring set up, graph wired
// and started, session start queued behind it, and the new objects stored in members last.
void AudioInputManager::rebuildEngine() {
  // After shutDown nothing runs here, not even stopEngine or the log line.
  if (shutDown_) return;
  stopEngine();
  setEngineStatus(std::nullopt);
  // Re-armed on every build so that each build logs its first tap buffer and its first capture
  // buffer once.
  meterTap_->setLoggedFirstBuffer(false);
  captureSink_->setLoggedFirstBuffer(false);

  const auto device = selectedDevice();
  DebugLog::log("rebuildEngine: shouldRun=" + logBool(engineShouldRun()) + " panel=" + logBool(panelVisible_) +
                " send=" + logBool(sendToVirtualMic_) + " vmInstalled=" + logBool(virtualMicInstalled_) +
                " device=" + (device ? device->name : std::string("nil")) + "(" +
                (selectedDeviceID_ ? std::to_string(*selectedDeviceID_) : std::string("-")) + ")");
  // The log line above is written even when nothing is built, which is how a closed-panel rebuild
  // can be observed.
  if (!engineShouldRun()) return;

  switch (CaptureAuthorization::status()) {
    case CaptureAuthorizationStatus::notDetermined: {
      // The reply may arrive after the manager is gone; the QPointer is then null and the reply is
      // dropped. State is touched only after the hop to the main queue.
      QPointer<AudioInputManager> weak(this);
      CaptureAuthorization::requestAccess([weak](bool granted) {
        rt::DispatchQueue::main().async([weak, granted] {
          if (!weak) return;
          weak->setMicPermissionDenied(!granted);
          // A refusal only records the flag; the denied text appears on the next rebuild, through
          // the default branch.
          if (granted) weak->rebuildEngine();
        });
      });
      // Nothing is built while the user is being asked.
      return;
    }
    case CaptureAuthorizationStatus::authorized:
      setMicPermissionDenied(false);
      break;
    // Covers denied, restricted and any other status.
    default:
      setMicPermissionDenied(true);
      setEngineStatus("Microphone access denied — enable it in System Settings → Privacy & Security.");
      return;
  }

  // Capture device and session.
  std::optional<CaptureDevice> captureDevice;
  // captureDeviceUID already checked that the uid opens; the device is looked up again here to get
  // the object itself.
  if (auto uid = captureDeviceUID()) captureDevice = CaptureDevice::withUniqueID(*uid, environment_.hardware);
  if (!captureDevice) {
    setEngineStatus(kCaptureFailed);
    DebugLog::log("no AVCaptureDevice for uid " + (device ? device->uid : std::string("nil")));
    return;
  }
  DebugLog::log("capture device: " + captureDevice->localizedName() + " uid=" + captureDevice->uniqueID());

  auto session = std::make_shared<CaptureSession>();
  // Each early return below still calls commitConfiguration, so begin and commit stay paired. The
  // local session is then dropped, and captureSession_ stays empty from stopEngine.
  session->beginConfiguration();
  auto input = CaptureDeviceInput::make(*captureDevice);
  if (!input || !session->canAddInput(input)) {
    setEngineStatus(kCaptureFailed);
    session->commitConfiguration();
    return;
  }
  session->addInput(input);
  auto output = std::make_shared<CaptureAudioDataOutput>(AudioCaptureSettings{});
  // Capture buffers go to captureSink_ on captureQueue_, the same queue that later runs the
  // session's start and stop.
  output->setSampleBufferDelegate(captureSink_, captureQueue_);
  if (!session->canAddOutput(output)) {
    setEngineStatus("Couldn't attach audio capture output.");
    session->commitConfiguration();
    return;
  }
  session->addOutput(output);
  session->commitConfiguration();

  const AudioFormat format = AudioFormat::standard(kEngineRate, kEngineChannels);

  // The previous session's stop was queued on the capture queue: once it has run, nothing writes
  // the ring while it is configured anew.
  captureQueue_.sync([] {});
  // ring_ is one object kept across builds: the sink writes into it and the source node's render
  // block reads from it.
  ring_->configure(2, 16384, 2048);
  captureSink_->setRing(ring_);
  captureSink_->setRawSampleHandler(
      [micCheck = micCheck_](const float* samples, std::int64_t frames) { micCheck->appendRaw(samples, frames); });
  captureSink_->setPeakHandler(calibrationTracker());

  // The graph.
  auto engine = std::make_unique<AudioEngine>(environment_.hardware);
  // Prepared before the source exists, so the first process call sees the engine's rate, channel
  // count and largest render size.
  noiseChain_->prepare(kEngineRate, kEngineChannels, engine->maximumFramesToRender());
  // The render block pulls `frames` from the ring into the output buffers, runs the noise chain on
  // those same buffers, and always reports noErr.
  auto source = std::make_shared<AudioSourceNode>(
      format, [ring = ring_, chain = noiseChain_](bool&, const AudioTimeStamp&, std::uint32_t frames,
                                                  AudioBufferList* output) -> OSStatus {
        ring->read(output, frames);
        chain->process(output, frames, static_cast<float>(kEngineRate));
        return noErr;
      });
  // Seven bands, one high-pass and six notches, all set by configureHumFilter.
  auto humFilter = std::make_shared<AudioUnitEQ>(7);
  configureHumFilter(humFilter.get());
  auto eqUnit = makeEQNode();
  auto dynamics = makeDynamicsNode();
  engine->attach(source);
  engine->attach(humFilter);
  engine->attach(eqUnit);
  engine->attach(dynamics);
  engine->connect(source, humFilter, format);
  engine->connect(humFilter, eqUnit, format);
  engine->connect(eqUnit, dynamics, format);
  engine->connect(dynamics, engine->mainMixerNode(), format);

  const bool routed = routeOutput(*engine);
  // The meter tap sits on bus 0 of the dynamics node, so it reads the signal after every stage.
  // The failure path below removes it again.
  installMeterTap(*dynamics);
  startMonitorEngine(routed);

  engine->prepare();
  // On failure nothing is stored in the members, so the new engine, nodes and session are released
  // on return, and the meters keep the values stopEngine gave them.
  if (auto error = engine->start()) {
    dynamics->removeTap(0);
    engine->stop();
    setEngineStatus("Audio engine failed to start: " + error->localizedDescription());
    DebugLog::log("engine start FAILED: " + error->description());
    return;
  }
  DebugLog::log("process engine started, isRunning=" + logBool(engine->isRunning()));
  // The sink captures on the device's thread; the mic check and the calibration get its blocks
  // on the capture queue, drained while a session runs (an idle program keeps no timer for it).
  captureSink_->startDraining(captureQueue_, std::chrono::milliseconds(20));
  // Queued only after the engine started, so the engine runs before the session. The lambda's copy
  // keeps the session alive until the lambda has run.
  captureQueue_.async([session] {
    session->startRunning();
    DebugLog::log("capture session running=" + logBool(session->isRunning()));
  });
  // Stored only after a successful start, so non-null members always describe a build that
  // started.
  captureSession_ = std::move(session);
  processEngine_ = std::move(engine);
  sourceNode_ = std::move(source);
  humFilterNode_ = std::move(humFilter);
  eqNode_ = std::move(eqUnit);
  dynamicsNode_ = std::move(dynamics);
}

// Works whether or not anything is built, since each step checks its member. The session's stop
// and the final drain are queued, not waited on, so they run on the capture queue after any start
// queued earlier.
void AudioInputManager::stopEngine() {
  if (captureSession_) {
    captureQueue_.async([session = captureSession_] { session->stopRunning(); });
    // What the session captured before it stopped still reaches the handlers, after the timer.
    captureSink_->stopDraining();
    captureQueue_.async([sink = captureSink_] { sink->drain(); });
  }
  if (processEngine_) {
    // The tap is removed before the engine stops, so no late tap reading raises the meters after
    // the reset below.
    if (dynamicsNode_) dynamicsNode_->removeTap(0);
    processEngine_->stop();
  }
  meterTap_->setFeedsMonitor(false);
  if (monitorEngine_) monitorEngine_->stop();
  monitorEngine_.reset();
  monitorSourceNode_.reset();
  captureSession_.reset();
  processEngine_.reset();
  sourceNode_.reset();
  humFilterNode_.reset();
  eqNode_.reset();
  dynamicsNode_.reset();
  // Meters return to their floor: -120 dB, and a spectrum of kBandCount bands at kFloorDB.
  setLevelDB(-120);
  setPeakDB(-120);
  setClipped(false);
  setSpectrum(std::vector<float>(SpectrumAnalyzer::kBandCount, SpectrumAnalyzer::kFloorDB));
}

// ---- Units ----

std::shared_ptr<AudioUnitEQ> AudioInputManager::makeEQNode() {
  // Band i is the band that applyEQGains drives from eq_ depth, body, presence and air in that
  // order, so the order of this table matters.
  auto unit = std::make_shared<AudioUnitEQ>(4);
  struct Band {
    EQFilterType type;
    float frequency;
    std::optional<float> bandwidth;
  };
  const Band bands[] = {
      {EQFilterType::lowShelf, 120, std::nullopt},
      {EQFilterType::parametric, 250, 1.0f},
      {EQFilterType::parametric, 3500, 1.0f},
      {EQFilterType::highShelf, 10000, std::nullopt},
  };
  // Gains are left to applyEQGains, so a new node starts with the current settings.
  for (std::size_t i = 0; i < 4; ++i) {
    auto& band = unit->band(i);
    band.setFilterType(bands[i].type);
    band.setFrequency(bands[i].frequency);
    if (bands[i].bandwidth) band.setBandwidth(*bands[i].bandwidth);
    band.setBypass(false);
  }
  applyEQGains(unit.get());
  return unit;
}

std::shared_ptr<AudioUnitEffect> AudioInputManager::makeDynamicsNode() {
  auto unit = AudioUnitEffect::make(
      {kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor, kAudioUnitManufacturer_Apple});
  // The results are ignored: a value the unit does not take keeps its default.
  unit->setParameter(kDynamicsProcessorParam_Threshold, kAudioUnitScope_Global, 0, -18);
  unit->setParameter(kDynamicsProcessorParam_HeadRoom, kAudioUnitScope_Global, 0, 6);
  unit->setParameter(kDynamicsProcessorParam_AttackTime, kAudioUnitScope_Global, 0, 0.003f);
  unit->setParameter(kDynamicsProcessorParam_ReleaseTime, kAudioUnitScope_Global, 0, 0.2f);
  unit->setParameter(kDynamicsProcessorParam_OverallGain, kAudioUnitScope_Global, 0, 3);
  // Bypass follows compressorEnabled_ as it is at build time.
  unit->setBypass(!compressorEnabled_);
  return unit;
}

// With a null argument it reconfigures the running node, and it does nothing when no engine is
// built. rebuildEngine passes the new node before attaching it.
void AudioInputManager::configureHumFilter(AudioUnitEQ* unit) {
  if (!unit) unit = humFilterNode_.get();
  if (!unit) return;
  // All seven bands share one bypass flag, so the filter is wholly on or wholly off.
  const bool bypass = !noise_.humFilterEnabled;
  auto& highPass = unit->band(0);
  highPass.setFilterType(EQFilterType::highPass);
  highPass.setFrequency(70);
  highPass.setBypass(bypass);
  for (std::size_t k = 1; k <= 6; ++k) {
    auto& notch = unit->band(k);
    notch.setFilterType(EQFilterType::bandStop);
    // Notch k sits at k times the base: for 50 Hz that is 50, 100 … 300 Hz.
    notch.setFrequency(static_cast<float>(static_cast<double>(k) * noise_.humFrequencyHz));
    notch.setBandwidth(0.25f);
    notch.setBypass(bypass);
  }
}

// Follows the same null rule as configureHumFilter. makeupGainDB_ goes to the unit's global gain.
void AudioInputManager::applyEQGains(AudioUnitEQ* unit) {
  if (!unit) unit = eqNode_.get();
  if (!unit) return;
  unit->band(0).setGain(static_cast<float>(eq_.depth));
  unit->band(1).setGain(static_cast<float>(eq_.body));
  unit->band(2).setGain(static_cast<float>(eq_.presence));
  unit->band(3).setGain(static_cast<float>(eq_.air));
  unit->setGlobalGain(makeupGainDB_);
}

}  // namespace orvella
