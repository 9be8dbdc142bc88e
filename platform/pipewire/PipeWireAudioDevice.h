#pragma once
// One audio node of the PipeWire session (a source or a sink) as a device of the device and
// property API. UID = the node's name, name = its description; a hidden device (the virtual
// microphone's feeder) is found by UID but stays out of the device list. Its I/O runs through a
// PipeWire stream linked to the node (PipeWireAudioStream), so every device offers 48 kHz,
// 2 channels in its scope (input for a source, output for a sink).
//
// Volume: the node's channel volumes (linear amplitudes). Element 0 is the whole device (its
// loudest channel; setting it scales every channel and keeps the balance), element k is channel
// k. The scalar is the cube root of the amplitude, as desktop volume controls show it, so that
// decibels = 60 · log10(scalar); the decibel range is −96 … 0 dB.
// Running somewhere: the node is in the running state (some client, this process included,
// reads or plays it).
//
// Threads: properties from any thread; `mutex_` guards the node's state as last reported. The
// provider reports changes from the connection's loop thread. Volume writes take effect in the
// answers at once and reach the node later on the loop thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/devices/AudioDevice.h"
#include "platform/pipewire/PipeWireAudioStream.h"

namespace orvella::pipewire {

class PipeWireAudioDevice final : public AudioDevice {
 public:
  enum class Kind { source, sink };
  struct Node {
    std::string name;         // node.name
    std::string description;  // node.description (the name when it has none)
    Kind kind = Kind::source;
    bool hidden = false;
  };
  // Sends new channel volumes to the node (the provider's loop thread does it).
  using VolumeWriter = std::function<void(std::vector<float> linearVolumes)>;

  static constexpr double kMinimumDecibels = -96;
  static constexpr double kMaximumDecibels = 0;

  PipeWireAudioDevice(std::shared_ptr<PipeWireConnection> connection, Node node, VolumeWriter writeVolumes);

  const std::string& nodeName() const { return node_.name; }
  Kind kind() const { return node_.kind; }
  bool hidden() const { return node_.hidden; }

  // ---- Reports of the provider (loop thread) ----
  void setRunning(bool running);
  void setChannelVolumes(std::vector<float> linear);
  void setDescription(const std::string& description);

  // ---- AudioObject ----
  bool hasProperty(const AudioObjectPropertyAddress& address) const override;
  OSStatus isPropertySettable(const AudioObjectPropertyAddress& address, bool& settable) const override;
  OSStatus getPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                           AudioPropertyValue& value) const override;
  OSStatus setPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                           const AudioPropertyValue& value) override;

  // ---- AudioDevice ----
  std::uint32_t channelCount(AudioObjectPropertyScope scope) const override;
  double sampleRate() const override { return PipeWireAudioStream::kSampleRate; }
  std::uint32_t maximumFramesPerCycle() const override { return PipeWireAudioStream::kMaximumFrames; }
  OSStatus startIO(AudioDeviceIOProc proc, AudioDeviceIOProcID& id) override { return io_->startIO(std::move(proc), id); }
  OSStatus stopIO(AudioDeviceIOProcID id) override { return io_->stopIO(id); }
  bool isRunningSomewhere() const override;

  // The mapping between the node's amplitudes and the API's scalar and decibels.
  static float scalarFromAmplitude(float amplitude);
  static float amplitudeFromScalar(float scalar);
  static float decibelsFromAmplitude(float amplitude);
  static float amplitudeFromDecibels(float decibels);

 private:
  AudioObjectPropertyScope scope() const;
  // The volume element's amplitude; false when the device has no such element. Mutex held.
  bool amplitudeAt(AudioObjectPropertyElement element, float& amplitude) const;
  bool isVolumeAddress(const AudioObjectPropertyAddress& address) const;
  std::vector<AudioObjectPropertyAddress> volumeAddresses() const;

  const Node node_;
  const VolumeWriter writeVolumes_;
  const std::shared_ptr<PipeWireAudioStream> io_;

  mutable std::mutex mutex_;  // guards every member below
  std::string description_;
  bool running_ = false;
  std::vector<float> volumes_;  // linear, one per channel; empty until the node reports them
};

}  // namespace orvella::pipewire
