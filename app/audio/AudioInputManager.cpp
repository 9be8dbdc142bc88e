// AudioInputManager: published state, reactions, start-up, persistence of the voice chain, the
// voice-isolation load and the 0.7 s tick. The engine build, the routing and the devices live in
// AudioInputManagerEngine.cpp, AudioInputManagerRouting.cpp and AudioInputManagerDevices.cpp.
#include "app/audio/AudioInputManager.h"

#include "app/audio/AudioCaptureSink.h"
#include "app/audio/AudioPresets.h"
#include "app/audio/AudioRingBuffer.h"
#include "app/audio/MeterTap.h"
#include "app/audio/MicCheck.h"
#include "app/audio/NoiseChain.h"
#include "app/audio/SpectrumAnalyzer.h"
#include "app/shell/DebugLog.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/engine/AudioUnitEQ.h"
#include "platform/audio/capture/CaptureAuthorization.h"
#include "platform/audio/capture/CaptureSession.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/json/Json.h"

namespace orvella {
namespace {

// Auto-level tick period in seconds, given to rt::seconds.
constexpr double kTickInterval = 0.7;

// Returns the bytes stored under key as text, or none when the key holds no data.
std::optional<std::string> storedText(const char* key) {
  auto data = DefaultsStore::standard().dataForKey(key);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

template <class T>
void storeJSON(const char* key, const T& value) {
  auto text = json::encodeValue(value);
  if (!text) return;  // a value JSON cannot carry (NaN) keeps the key as it was
  DefaultsStore::standard().setData(key, Bytes(text->begin(), text->end()));
}

}  // namespace

AudioInputManager::AudioInputManager(QObject* parent) : AudioInputManager(Environment{}, parent) {}

AudioInputManager::AudioInputManager(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      captureQueue_("orvella.audiocapture") {
  // Empty environment fields fall back to the shared hardware and the DeepFilterNet factory; tests
  // supply their own.
  if (!environment_.hardware) environment_.hardware = AudioHardware::shared();
  if (!environment_.makeAIDenoiser) environment_.makeAIDenoiser = AIDenoiserLoader::deepFilterDenoiser;
  startUp();
}

AudioInputManager::~AudioInputManager() {
  // A manager that goes away without the program's quit (tests) must not leave a render, tap or
  // capture callback running on what it owns either.
  shutDown();
}

void AudioInputManager::shutDown() {
  // The flag makes a second call, such as the destructor's after the program's quit, do nothing.
  if (shutDown_) return;
  shutDown_ = true;
  // The tap is removed while the engine still exists, before it is released.
  if (processEngine_ && dynamicsNode_) dynamicsNode_->removeTap(0);
  processEngine_.reset();
  monitorEngine_.reset();
  // Draining stops before the handlers are cleared, so no later drain reaches them.
  captureSink_->stopDraining();
  captureSink_->setRawSampleHandler({});
  captureSink_->setPeakHandler({});
  // In queue order: after a start or stop still waiting there.
  if (auto session = std::exchange(captureSession_, nullptr)) {
    // std::exchange clears the member first; stopping on the capture queue puts the stop after any
    // start or stop already queued there.
    captureQueue_.sync([session] { session->stopRunning(); });
  }
  // An empty sync returns only after every block queued earlier on the capture queue has run.
  captureQueue_.sync([] {});
}

// ---- Start-up ----

void AudioInputManager::startUp() {
  // 1. Stored members in declaration order.
  spectrum_.assign(SpectrumAnalyzer::kBandCount, SpectrumAnalyzer::kFloorDB);
  sendToVirtualMic_ = DefaultsStore::standard().boolForKey("sendToVirtualMic");
  micCheck_ = std::make_shared<MicCheck>(environment_.hardware);
  captureSink_ = std::make_shared<AudioCaptureSink>();
  ring_ = std::make_shared<AudioRingBuffer>();
  noiseChain_ = std::make_shared<NoiseChain>();
  // The loader holds the chain by reference, reports through setAIDenoiserState and builds with
  // the environment's factory.
  aiDenoiserLoader_ = std::make_unique<AIDenoiserLoader>(
      *noiseChain_, [this](AIDenoiserState state) { setAIDenoiserState(state); }, environment_.makeAIDenoiser);
  monitorRing_ = std::make_shared<AudioRingBuffer>();
  // MeterTap takes monitorRing_ and micCheck_, so both must exist before it.
  meterTap_ = std::make_shared<MeterTap>(monitorRing_, micCheck_);
  consumerMonitor_ =
      std::make_unique<VirtualMicConsumerMonitor>(environment_.hardware, environment_.virtualMicKeepAliveSeconds);
  micDriverInstaller_ = std::make_unique<MicDriverInstaller>(environment_.micDriver);

  // 2. Ask for the microphone once; the engine build reads the answer.
  if (CaptureAuthorization::status() == CaptureAuthorizationStatus::notDetermined) {
    // The answer is discarded; the engine build reads the authorization status itself.
    CaptureAuthorization::requestAccess([](bool) {});
  }
  // 3 to 9. The refresh selects nothing yet; the selection's reaction stores the device, reads
  // its gain and evaluates the engine, which the last step evaluates once more.
  restoreChain();
  refreshDevices();
  setSelectedDeviceID(chooseDevice());
  readGain();
  installDeviceListListener();
  startAutoLevelTimer();
  rebuildEngine();
  if (LaunchArguments::contains("--audio-selftest")) scheduleAudioSelfTests();
  // The installed driver's audio host runs whenever the program does.
  startAudioServer();
}

// ---- Persistence ----

void AudioInputManager::restoreChain() {
  // Everything is read before anything is assigned: each assignment persists the whole chain, so
  // assigning the first value would overwrite the stored values not yet read.
  std::optional<EQSettings> storedEQ;
  // A key with no stored data leaves the optional empty, and that setter is then skipped.
  if (auto text = storedText("eqSettings")) storedEQ = json::decode<EQSettings>(*text);
  std::optional<NoiseSettings> storedNoise;
  if (auto text = storedText("noiseSettings")) storedNoise = json::decode<NoiseSettings>(*text);
  const bool storedCompressor = DefaultsStore::standard().boolForKey("compressorEnabled");
  const auto storedMakeup = static_cast<float>(DefaultsStore::standard().doubleForKey("makeupGainDB"));

  if (storedEQ) setEq(*storedEQ);
  if (storedNoise) setNoise(*storedNoise);
  setCompressorEnabled(storedCompressor);
  setMakeupGainDB(storedMakeup);
  // setNoise already hands the settings to the chain; this call covers the case where none were
  // stored.
  noiseChain_->setSettings(noise_);
}

void AudioInputManager::persistChain() {
  // Every setter writes all four keys, not only the one it changed.
  storeJSON("eqSettings", eq_);
  storeJSON("noiseSettings", noise_);
  DefaultsStore::standard().setBool("compressorEnabled", compressorEnabled_);
  DefaultsStore::standard().setDouble("makeupGainDB", static_cast<double>(makeupGainDB_));
}

// ---- Reactions ----

void AudioInputManager::setEq(const EQSettings& eq) {
  eq_ = eq;
  emit eqChanged();
  applyEQGains(nullptr);
  persistChain();
}

void AudioInputManager::setCompressorEnabled(bool enabled) {
  compressorEnabled_ = enabled;
  emit compressorEnabledChanged();
  if (dynamicsNode_) dynamicsNode_->setBypass(!enabled);
  persistChain();
}

void AudioInputManager::setNoise(const NoiseSettings& noise) {
  // The old flag is read before noise_ is overwritten, so justEnabled is true only for an
  // off-to-on change; on to on with a new strength passes false and does not retry a failed load.
  const bool wasAIOn = noise_.aiDenoiseEnabled;
  noise_ = noise;
  emit noiseChanged();
  noiseChain_->setSettings(noise_);
  configureHumFilter(nullptr);
  ensureAIDenoiser(!wasAIOn && noise_.aiDenoiseEnabled);
  persistChain();
}

void AudioInputManager::setMakeupGainDB(float decibels) {
  makeupGainDB_ = decibels;
  emit makeupGainDBChanged();
  if (eqNode_) eqNode_->setGlobalGain(decibels);
  persistChain();
}

void AudioInputManager::setMonitorEnabled(bool enabled) {
  monitorEnabled_ = enabled;
  emit monitorEnabledChanged();
  // Monitor and send-to-virtual-mic change the engine's layout, so they rebuild it; the chain
  // setters above adjust existing nodes instead.
  rebuildEngine();
}

void AudioInputManager::setSendToVirtualMic(bool enabled) {
  sendToVirtualMic_ = enabled;
  emit sendToVirtualMicChanged();
  DefaultsStore::standard().setBool("sendToVirtualMic", enabled);
  rebuildEngine();
}

void AudioInputManager::setAutoLevelEnabled(bool enabled) {
  autoLevelEnabled_ = enabled;
  emit autoLevelEnabledChanged();
}

void AudioInputManager::setClipped(bool clipped) {
  clipped_ = clipped;
  emit clippedChanged();
}

// ---- Setters of the engine's own properties ----

void AudioInputManager::setDevices(std::vector<InputDevice> devices) {
  // These setters only store and emit; unlike the chain setters they persist nothing.
  devices_ = std::move(devices);
  emit devicesChanged();
}
void AudioInputManager::setGainValue(float gain) {
  gain_ = gain;
  emit gainChanged();
}
void AudioInputManager::setGainAdjustable(bool adjustable) {
  gainAdjustable_ = adjustable;
  emit gainAdjustableChanged();
}
void AudioInputManager::setLevelDB(float level) {
  levelDB_ = level;
  emit levelDBChanged();
}
void AudioInputManager::setPeakDB(float peak) {
  peakDB_ = peak;
  emit peakDBChanged();
}
void AudioInputManager::setAIDenoiserState(AIDenoiserState state) {
  aiDenoiserState_ = state;
  emit aiDenoiserStateChanged();
}
void AudioInputManager::setCalibrating(bool calibrating) {
  calibrating_ = calibrating;
  emit calibratingChanged();
}
void AudioInputManager::setCalibrationLevelDB(float level) {
  calibrationLevelDB_ = level;
  emit calibrationLevelDBChanged();
}
void AudioInputManager::setCalibrationSpeechPeakDB(float level) {
  calibrationSpeechPeakDB_ = level;
  emit calibrationSpeechPeakDBChanged();
}
void AudioInputManager::setCalibrationNoiseFloorDB(float level) {
  calibrationNoiseFloorDB_ = level;
  emit calibrationNoiseFloorDBChanged();
}
void AudioInputManager::setCalibrationZone(DecibelRange zone) {
  calibrationZone_ = zone;
  emit calibrationZoneChanged();
}
void AudioInputManager::setCalibrationSummary(std::optional<std::string> summary) {
  calibrationSummary_ = std::move(summary);
  emit calibrationSummaryChanged();
}
void AudioInputManager::setVirtualMicInstalled(bool installed) {
  virtualMicInstalled_ = installed;
  emit virtualMicInstalledChanged();
}
void AudioInputManager::setInstallingVirtualMic(bool installing) {
  installingVirtualMic_ = installing;
  emit installingVirtualMicChanged();
}
void AudioInputManager::setMicDriverUpdateAvailable(bool available) {
  micDriverUpdateAvailable_ = available;
  emit micDriverUpdateAvailableChanged();
}
void AudioInputManager::setVirtualMicConsumerActive(bool active) {
  virtualMicConsumerActive_ = active;
  emit virtualMicConsumerActiveChanged();
}
void AudioInputManager::setEngineStatus(std::optional<std::string> status) {
  engineStatus_ = std::move(status);
  emit engineStatusChanged();
}
void AudioInputManager::setMicPermissionDenied(bool denied) {
  micPermissionDenied_ = denied;
  emit micPermissionDeniedChanged();
}
void AudioInputManager::setSpectrum(std::vector<float> spectrum) {
  spectrum_ = std::move(spectrum);
  emit spectrumChanged();
}

// ---- Preset matching ----

std::optional<std::string> AudioInputManager::currentVoicePresetName() const {
  return VoicePreset::matchingName(eq_, compressorEnabled_);
}

std::optional<std::string> AudioInputManager::currentNoisePresetName() const {
  return NoisePreset::matchingName(noise_);
}

// ---- Voice isolation ----

void AudioInputManager::ensureAIDenoiser(bool justEnabled) { aiDenoiserLoader_->ensure(noise_, justEnabled); }

// ---- The 0.7 s tick ----

void AudioInputManager::startAutoLevelTimer() {
  // The QPointer becomes null when the manager is destroyed, so a tick that fires afterwards does
  // nothing.
  QPointer<AudioInputManager> weak(this);
  autoLevelTimer_ = std::make_unique<rt::RepeatingTimer>(rt::DispatchQueue::main(), rt::seconds(kTickInterval), [weak] {
    if (weak) weak->autoLevelTick();
  });
  autoLevelTimer_->start();
}

}  // namespace orvella
