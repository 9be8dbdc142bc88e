#pragma once
// A simulated audio device: an input that plays a signal source on its own clock (optionally
// drifting against the others), an output that consumes at its clock and keeps what it
// received for assertions, or both; with per-element volume controls that have decibel ranges
// and act on the signal. Published by SimulatedAudioHardware.
//
// Volume control: decibels = minimum + scalar · (maximum − minimum); the control scales the
// signal by 10^(decibels / 20) (by the scalar itself when it has no decibel range). Element 0
// acts on every channel, element k on channel k − 1.
//
// Threads: property calls from any thread (controls are atomics, the rest is fixed at creation);
// readInput/writeOutput on the device queue. `receivedMutex_` guards the kept output, held only
// to copy one cycle in or the whole take out. setSource() swaps the source on the device queue.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/devices/ClockedAudioDevice.h"
#include "platform/audio/devices/SignalSource.h"

namespace orvella {

struct SimulatedVolumeControl {
  AudioObjectPropertyScope scope = kAudioObjectPropertyScopeInput;
  AudioObjectPropertyElement element = kAudioObjectPropertyElementMain;
  bool settable = true;
  bool hasDecibelRange = true;
  double minimumDecibels = -12;
  double maximumDecibels = 12;
  float scalar = 0.5f;
};

struct SimulatedDeviceConfig {
  std::string name;
  std::string uid;
  std::uint32_t inputChannels = 0;
  std::uint32_t outputChannels = 0;
  ClockedAudioDevice::Clock clock;
  bool hidden = false;
  std::vector<SimulatedVolumeControl> volumeControls;
  std::shared_ptr<SignalSource> source;  // what the input plays; silence when none
};

class SimulatedAudioDevice final : public ClockedAudioDevice {
 public:
  static std::shared_ptr<SimulatedAudioDevice> make(SimulatedDeviceConfig config);

  const std::string& name() const { return config_.name; }
  const std::string& uid() const { return config_.uid; }

  void setSource(std::shared_ptr<SignalSource> source);
  // Keeps the first `frames` frames the output receives from now on (made here, so that the
  // device queue never allocates). Clears what was kept before.
  void keepReceived(std::size_t frames);
  // What was kept, one array per output channel.
  std::vector<std::vector<float>> received() const;
  // Frames the output consumed since it was created.
  std::uint64_t framesConsumed() const { return framesConsumed_.load(); }
  // Tests: the next starts of I/O fail with this status (kAudioHardwareNoError to stop failing).
  void setIOStartError(OSStatus status) { ioStartError_.store(status); }

  bool hasProperty(const AudioObjectPropertyAddress& address) const override;
  OSStatus isPropertySettable(const AudioObjectPropertyAddress& address, bool& settable) const override;
  OSStatus getPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                           AudioPropertyValue& value) const override;
  OSStatus setPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                           const AudioPropertyValue& value) override;

 protected:
  OSStatus willStartIO() override { return ioStartError_.load(); }
  void readInput(const AudioIOCycle& cycle, AudioBufferList& input) override;
  void writeOutput(const AudioIOCycle& cycle, const AudioBufferList& mix) override;

 private:
  struct Control {
    SimulatedVolumeControl spec;
    std::atomic<float> scalar;
    double decibels() const;
    float linearGain() const;
  };

  explicit SimulatedAudioDevice(SimulatedDeviceConfig config);
  const Control* control(const AudioObjectPropertyAddress& address) const;
  Control* control(const AudioObjectPropertyAddress& address);
  // Gain of channel `channel` in `scope`: element 0 times element channel + 1.
  float channelGain(AudioObjectPropertyScope scope, std::uint32_t channel) const;

  SimulatedDeviceConfig config_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::shared_ptr<SignalSource> source_;  // device queue only
  std::atomic<OSStatus> ioStartError_{kAudioHardwareNoError};
  std::atomic<std::uint64_t> framesConsumed_{0};

  mutable std::mutex receivedMutex_;  // guards received_ and receivedFrames_
  std::vector<std::vector<float>> received_;
  std::size_t receivedFrames_ = 0;
};

}  // namespace orvella
