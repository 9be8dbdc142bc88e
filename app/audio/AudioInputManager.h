#pragma once
// The audio engine's model object: one instance for the life of the program. It owns the
// microphone capture, the processing and monitor engines, the capture and monitor rings, the noise
// chain, the mic check and the spectrum analyser, and publishes what the panels show and set.
//
// Setting a published property runs its reaction inside the set, on every set (also when the
// value did not change); only `selectedDeviceID` compares old and new first. Every set notifies.
//
// Threads and locks:
//  - Main thread only: every property, every operation, the 0.7 s tick. Work of other threads
//    reaches the manager only through main-queue tasks that hold it weakly (QPointer): the
//    device-list listener, the permission answer, the meter tap's readings, the calibration
//    tracker's levels, the voice-isolation load, the end of a driver installation (whose runner
//    waits on a queue of its own, "orvella.driverinstall").
//  - Capture queue "orvella.audiocapture": the capture sessions' start and stop and the capture
//    sink (which takes the capture ring's lock, calls the mic check and converts the calibration
//    tracker's peak).
//  - Render thread of the processing engine: the source node's block takes the capture ring's
//    lock and, after releasing it, the noise chain's lock, never both. The monitor engine's render
//    thread takes only the monitor ring's lock.
//  - Tap thread: MeterTap (monitor ring lock, mic check lock, analyser).
//  - The main thread takes the noise chain's lock to copy settings and install the denoiser.
//    The manager has no lock of its own.
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/AIDenoiserLoader.h"
#include "app/audio/AIDenoiserState.h"
#include "app/audio/AutoLevelRider.h"
#include "app/audio/ClickStatisticsLogger.h"
#include "app/audio/EQSettings.h"
#include "app/audio/InputDevice.h"
#include "app/audio/MicDriverInstaller.h"
#include "app/audio/NoiseSettings.h"
#include "app/audio/VirtualMicConsumerMonitor.h"
#include "platform/audio/devices/AudioHardware.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

class AudioCaptureSink;
class AudioEngine;
class AudioRingBuffer;
class AudioSourceNode;
class AudioUnitEQ;
class AudioUnitEffect;
class CaptureSession;
class MeterTap;
class MicCheck;
class NoiseChain;
class VirtualMicSelfTest;

class AudioInputManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::vector<orvella::InputDevice> devices READ devices NOTIFY devicesChanged)
  Q_PROPERTY(std::optional<quint32> selectedDeviceID READ selectedDeviceID WRITE setSelectedDeviceID NOTIFY
                 selectedDeviceIDChanged)
  Q_PROPERTY(float gain READ gain NOTIFY gainChanged)
  Q_PROPERTY(bool gainAdjustable READ gainAdjustable NOTIFY gainAdjustableChanged)
  Q_PROPERTY(bool autoLevelEnabled READ autoLevelEnabled WRITE setAutoLevelEnabled NOTIFY autoLevelEnabledChanged)
  Q_PROPERTY(float levelDB READ levelDB NOTIFY levelDBChanged)
  Q_PROPERTY(float peakDB READ peakDB NOTIFY peakDBChanged)
  Q_PROPERTY(bool clipped READ clipped WRITE setClipped NOTIFY clippedChanged)
  Q_PROPERTY(orvella::EQSettings eq READ eq WRITE setEq NOTIFY eqChanged)
  Q_PROPERTY(bool compressorEnabled READ compressorEnabled WRITE setCompressorEnabled NOTIFY compressorEnabledChanged)
  Q_PROPERTY(orvella::NoiseSettings noise READ noise WRITE setNoise NOTIFY noiseChanged)
  Q_PROPERTY(orvella::AIDenoiserState aiDenoiserState READ aiDenoiserState NOTIFY aiDenoiserStateChanged)
  Q_PROPERTY(float makeupGainDB READ makeupGainDB WRITE setMakeupGainDB NOTIFY makeupGainDBChanged)
  Q_PROPERTY(bool calibrating READ calibrating NOTIFY calibratingChanged)
  Q_PROPERTY(float calibrationLevelDB READ calibrationLevelDB NOTIFY calibrationLevelDBChanged)
  Q_PROPERTY(float calibrationSpeechPeakDB READ calibrationSpeechPeakDB NOTIFY calibrationSpeechPeakDBChanged)
  Q_PROPERTY(float calibrationNoiseFloorDB READ calibrationNoiseFloorDB NOTIFY calibrationNoiseFloorDBChanged)
  Q_PROPERTY(orvella::AudioInputManager::DecibelRange calibrationZone READ calibrationZone NOTIFY
                 calibrationZoneChanged)
  Q_PROPERTY(std::optional<std::string> calibrationSummary READ calibrationSummary NOTIFY calibrationSummaryChanged)
  Q_PROPERTY(bool monitorEnabled READ monitorEnabled WRITE setMonitorEnabled NOTIFY monitorEnabledChanged)
  Q_PROPERTY(bool sendToVirtualMic READ sendToVirtualMic WRITE setSendToVirtualMic NOTIFY sendToVirtualMicChanged)
  Q_PROPERTY(bool virtualMicInstalled READ virtualMicInstalled NOTIFY virtualMicInstalledChanged)
  Q_PROPERTY(bool installingVirtualMic READ installingVirtualMic NOTIFY installingVirtualMicChanged)
  Q_PROPERTY(bool micDriverUpdateAvailable READ micDriverUpdateAvailable NOTIFY micDriverUpdateAvailableChanged)
  Q_PROPERTY(bool virtualMicConsumerActive READ virtualMicConsumerActive NOTIFY virtualMicConsumerActiveChanged)
  Q_PROPERTY(std::optional<std::string> engineStatus READ engineStatus NOTIFY engineStatusChanged)
  Q_PROPERTY(bool micPermissionDenied READ micPermissionDenied NOTIFY micPermissionDeniedChanged)
  Q_PROPERTY(std::vector<float> spectrum READ spectrum NOTIFY spectrumChanged)

 public:
  using InputDevice = orvella::InputDevice;
  using AIDenoiserState = orvella::AIDenoiserState;
  // A closed range of levels in dBFS: lower, upper.
  using DecibelRange = std::pair<float, float>;
  struct Environment {
    std::shared_ptr<AudioHardware> hardware;   // none: the system's
    AIDenoiserLoader::Factory makeAIDenoiser;  // none: the voice-isolation model's
    MicDriverInstaller::Environment micDriver;  // defaults: the program's bundle, pkexec, the system's folder
    // The keep-alive after the last reader of the virtual microphone; tests that watch it end
    // against a real audio server shorten it.
    double virtualMicKeepAliveSeconds = VirtualMicConsumerMonitor::kKeepAliveSeconds;
  };

  static constexpr float deliveryTargetDB = -12;
  static constexpr const char* kVirtualMicDeviceUID = "OrvellaMicDevice_UID";
  static constexpr const char* kVirtualMicFeederUID = "OrvellaMicFeeder_UID";
  // How long "Orvella Mic" may take to appear after an installation, and what the user reads when
  // it does not.
  static constexpr double kVirtualMicAppearanceSeconds = 10;
  static constexpr const char* kVirtualMicMissingStatus =
      "Driver install failed: \"Orvella Mic\" did not appear within 10 seconds (the audio host does not serve it).";

  // Runs the start-up (main thread), on the system's audio hardware.
  explicit AudioInputManager(QObject* parent = nullptr);
  explicit AudioInputManager(Environment environment, QObject* parent = nullptr);
  ~AudioInputManager() override;

  // ---- Published state ----
  const std::vector<InputDevice>& devices() const { return devices_; }
  std::optional<quint32> selectedDeviceID() const { return selectedDeviceID_; }
  void setSelectedDeviceID(std::optional<quint32> id);
  float gain() const { return gain_; }
  bool gainAdjustable() const { return gainAdjustable_; }
  bool autoLevelEnabled() const { return autoLevelEnabled_; }
  void setAutoLevelEnabled(bool enabled);
  float levelDB() const { return levelDB_; }
  float peakDB() const { return peakDB_; }
  bool clipped() const { return clipped_; }
  void setClipped(bool clipped);
  const EQSettings& eq() const { return eq_; }
  void setEq(const EQSettings& eq);
  bool compressorEnabled() const { return compressorEnabled_; }
  void setCompressorEnabled(bool enabled);
  const NoiseSettings& noise() const { return noise_; }
  void setNoise(const NoiseSettings& noise);
  AIDenoiserState aiDenoiserState() const { return aiDenoiserState_; }
  float makeupGainDB() const { return makeupGainDB_; }
  void setMakeupGainDB(float decibels);
  bool calibrating() const { return calibrating_; }
  float calibrationLevelDB() const { return calibrationLevelDB_; }
  float calibrationSpeechPeakDB() const { return calibrationSpeechPeakDB_; }
  float calibrationNoiseFloorDB() const { return calibrationNoiseFloorDB_; }
  DecibelRange calibrationZone() const { return calibrationZone_; }
  const std::optional<std::string>& calibrationSummary() const { return calibrationSummary_; }
  bool monitorEnabled() const { return monitorEnabled_; }
  void setMonitorEnabled(bool enabled);
  bool sendToVirtualMic() const { return sendToVirtualMic_; }
  void setSendToVirtualMic(bool enabled);
  bool virtualMicInstalled() const { return virtualMicInstalled_; }
  bool installingVirtualMic() const { return installingVirtualMic_; }
  bool micDriverUpdateAvailable() const { return micDriverUpdateAvailable_; }
  bool virtualMicConsumerActive() const { return virtualMicConsumerActive_; }
  const std::optional<std::string>& engineStatus() const { return engineStatus_; }
  bool micPermissionDenied() const { return micPermissionDenied_; }
  const std::vector<float>& spectrum() const { return spectrum_; }

  // ---- Other members the panels use ----
  // The panel is open; the panels set it and then call rebuildEngine().
  bool panelVisible() const { return panelVisible_; }
  void setPanelVisible(bool visible) { panelVisible_ = visible; }
  MicCheck& micCheck() const { return *micCheck_; }
  // The entry of `devices` whose id is selected; none when nothing is selected or it is not listed.
  std::optional<InputDevice> selectedDevice() const;
  std::optional<std::string> currentVoicePresetName() const;
  std::optional<std::string> currentNoisePresetName() const;

  // ---- Operations ----
  // Stops the running engine and, when it should run, builds and starts a fresh one. Does
  // nothing after shutDown().
  void rebuildEngine();
  // The program's quit: stops the engines and the capture session and waits until the capture
  // queue has run dry, so that no audio callback runs afterwards; no engine starts again.
  void shutDown();
  // Rebuilds `devices`, `virtualMicInstalled`, and replaces a selection whose device has gone; with
  // nothing selected, selects the remembered device when it comes back (after the start-up's
  // listing), as the user's own choice would.
  void refreshDevices();
  // Refreshes `gain` and `gainAdjustable` from the selected device.
  void readGain();
  // Writes the selected device's input volume scalar (clamped to 0...1) and publishes it.
  void setGain(float value);
  // The calibration pane's start and done actions.
  void startCalibration();
  void stopCalibration();
  // Installs (or updates) the carried virtual microphone driver with administrator rights; returns
  // at once, `installingVirtualMic` is true until it ended.
  void installVirtualMicDriver();

 signals:
  void devicesChanged();
  void selectedDeviceIDChanged();
  void gainChanged();
  void gainAdjustableChanged();
  void autoLevelEnabledChanged();
  void levelDBChanged();
  void peakDBChanged();
  void clippedChanged();
  void eqChanged();
  void compressorEnabledChanged();
  void noiseChanged();
  void aiDenoiserStateChanged();
  void makeupGainDBChanged();
  void calibratingChanged();
  void calibrationLevelDBChanged();
  void calibrationSpeechPeakDBChanged();
  void calibrationNoiseFloorDBChanged();
  void calibrationZoneChanged();
  void calibrationSummaryChanged();
  void monitorEnabledChanged();
  void sendToVirtualMicChanged();
  void virtualMicInstalledChanged();
  void installingVirtualMicChanged();
  void micDriverUpdateAvailableChanged();
  void virtualMicConsumerActiveChanged();
  void engineStatusChanged();
  void micPermissionDeniedChanged();
  void spectrumChanged();

 private:
  friend struct AudioInputManagerProbe;  // tests

  // Setters of the properties that only the engine's own parts write (every set notifies).
  void setDevices(std::vector<InputDevice> devices);
  void setGainValue(float gain);
  void setGainAdjustable(bool adjustable);
  void setLevelDB(float level);
  void setPeakDB(float peak);
  void setAIDenoiserState(AIDenoiserState state);
  void setCalibrating(bool calibrating);
  void setCalibrationLevelDB(float level);
  void setCalibrationSpeechPeakDB(float level);
  void setCalibrationNoiseFloorDB(float level);
  void setCalibrationZone(DecibelRange zone);
  void setCalibrationSummary(std::optional<std::string> summary);
  void setVirtualMicInstalled(bool installed);
  void setInstallingVirtualMic(bool installing);
  void setMicDriverUpdateAvailable(bool available);
  void setVirtualMicConsumerActive(bool active);
  void setEngineStatus(std::optional<std::string> status);
  void setMicPermissionDenied(bool denied);
  void setSpectrum(std::vector<float> spectrum);

  // Start-up and persistence.
  void startUp();
  void restoreChain();
  void persistChain();
  void ensureAIDenoiser(bool justEnabled);
  void startAutoLevelTimer();
  void autoLevelTick();
  void pollVirtualMicConsumers();
  void logClickSuppressorStats();

  // Calibration: the capture sink's peak handler and its main-thread part.
  std::function<void(float)> calibrationTracker();
  void trackCalibrationLevel(float decibels);

  // Driver installation and the audio self-tests.
  void refreshMicDriverUpdateStatus();
  // Makes sure the installed driver's audio host runs (start-up), and says so when "Orvella Mic"
  // does not follow an installation.
  void startAudioServer();
  void expectVirtualMic();
  void scheduleAudioSelfTests();
  void startVirtualMicSelfTest();

  // Engine (build, graph, teardown).
  bool engineShouldRun() const;
  void stopEngine();
  std::shared_ptr<AudioUnitEQ> makeEQNode();
  std::shared_ptr<AudioUnitEffect> makeDynamicsNode();
  void configureHumFilter(AudioUnitEQ* unit);
  void applyEQGains(AudioUnitEQ* unit);
  // The capture device that a build opens: the selected one, else the default input or the first
  // listed device; never the virtual microphone.
  std::optional<std::string> captureDeviceUID() const;

  // Routing, tap and monitor.
  std::optional<AudioObjectID> translateUID(const std::string& uid) const;
  std::optional<AudioObjectID> virtualMicDeviceID() const;
  bool routeOutput(AudioEngine& engine);
  void installMeterTap(AudioUnitEffect& compressor);
  void startMonitorEngine(bool routed);
  void applyMeterReading(float levelDB, float peakDB, std::optional<std::vector<float>> bands);

  // Devices and gain.
  std::vector<AudioObjectID> allDeviceIDs() const;
  std::optional<std::string> deviceUID(AudioObjectID id) const;
  std::optional<quint32> chooseDevice() const;
  std::optional<AudioObjectPropertyElement> volumeElement(AudioObjectID device) const;
  void setGainDecibels(float decibels);
  std::optional<AudioValueRange> gainRangeDecibels() const;
  void installDeviceListListener();
  void deviceListChanged();
  // The remembered device is in the system (a capture device).
  bool rememberedDevicePresent() const;

  Environment environment_;

  // Published state, in declaration order.
  std::vector<InputDevice> devices_;
  std::optional<quint32> selectedDeviceID_;
  float gain_ = 0;
  bool gainAdjustable_ = false;
  bool autoLevelEnabled_ = false;
  float levelDB_ = -120;
  float peakDB_ = -120;
  bool clipped_ = false;
  EQSettings eq_;
  bool compressorEnabled_ = false;
  NoiseSettings noise_;
  AIDenoiserState aiDenoiserState_ = AIDenoiserState::idle;
  float makeupGainDB_ = 0;
  bool calibrating_ = false;
  float calibrationLevelDB_ = -120;
  float calibrationSpeechPeakDB_ = -120;
  float calibrationNoiseFloorDB_ = 0;
  DecibelRange calibrationZone_{-19.0f, -7.0f};
  std::optional<std::string> calibrationSummary_;
  bool monitorEnabled_ = false;
  bool sendToVirtualMic_ = false;
  bool virtualMicInstalled_ = false;
  bool installingVirtualMic_ = false;
  bool micDriverUpdateAvailable_ = false;
  bool virtualMicConsumerActive_ = false;
  std::optional<std::string> engineStatus_;
  bool micPermissionDenied_ = false;
  std::vector<float> spectrum_;

  bool panelVisible_ = false;
  bool shutDown_ = false;
  std::shared_ptr<MicCheck> micCheck_;
  bool devicesListed_ = false;  // the start-up's first refresh is done

  // Private state, in declaration order.
  std::shared_ptr<CaptureSession> captureSession_;
  std::shared_ptr<AudioCaptureSink> captureSink_;
  rt::DispatchQueue captureQueue_;
  std::unique_ptr<AudioEngine> processEngine_;
  std::shared_ptr<AudioSourceNode> sourceNode_;
  std::shared_ptr<AudioUnitEQ> humFilterNode_;
  std::shared_ptr<AudioUnitEQ> eqNode_;
  std::shared_ptr<AudioUnitEffect> dynamicsNode_;
  std::shared_ptr<AudioRingBuffer> ring_;
  std::shared_ptr<NoiseChain> noiseChain_;
  std::unique_ptr<AIDenoiserLoader> aiDenoiserLoader_;  // refers to noiseChain_
  std::unique_ptr<rt::RepeatingTimer> autoLevelTimer_;
  float recentPeak_ = -120;
  AutoLevelRider autoLevel_;  // the window of recent tick peaks
  std::shared_ptr<AudioRingBuffer> monitorRing_;
  std::unique_ptr<AudioEngine> monitorEngine_;
  std::shared_ptr<AudioSourceNode> monitorSourceNode_;
  std::shared_ptr<VirtualMicSelfTest> virtualMicSelfTest_;
  rt::WorkItemPtr deviceChangeDebounce_;
  // The tap's side: the monitor feed flag, its one-time log flag and the spectrum analyser.
  std::shared_ptr<MeterTap> meterTap_;
  std::unique_ptr<VirtualMicConsumerMonitor> consumerMonitor_;  // when the microphone was last read
  ClickStatisticsLogger clickStatistics_;
  std::unique_ptr<MicDriverInstaller> micDriverInstaller_;
};

}  // namespace orvella

Q_DECLARE_METATYPE(orvella::AIDenoiserState)
Q_DECLARE_METATYPE(orvella::InputDevice)
Q_DECLARE_METATYPE(orvella::EQSettings)
Q_DECLARE_METATYPE(orvella::NoiseSettings)
