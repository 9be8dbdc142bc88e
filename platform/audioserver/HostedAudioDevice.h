#pragma once
// A device of a driver loaded by the audio-server host, as a device of the device and property
// API: its properties are the driver's (and the host's running-somewhere flag), plus the stream
// configuration ('slay') and buffer frame size ('fsiz') that the API's clients read; its I/O
// runs on the host's cycle, converted between the driver's interleaved stream and the API's
// non-interleaved buffers.
//
// Threads: properties from any thread. A client's callback runs on the host device's I/O thread;
// its conversion buffers belong to that client and are made when it starts.
#include <cstdint>

#include "platform/audio/devices/AudioDevice.h"
#include "platform/audioserver/HostObjectProperties.h"

namespace orvella::audioserver {

class HostedAudioDevice final : public AudioDevice {
 public:
  HostedAudioDevice(HostObjectProperties properties, std::uint32_t bufferFrames)
      : properties_(std::move(properties)), bufferFrames_(bufferFrames) {}

  bool hasProperty(const AudioObjectPropertyAddress& address) const override;
  OSStatus isPropertySettable(const AudioObjectPropertyAddress& address, bool& settable) const override;
  OSStatus getPropertyDataSize(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                               std::uint32_t& size) const override;
  OSStatus getPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                           AudioPropertyValue& value) const override;
  OSStatus setPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                           const AudioPropertyValue& value) override;

  std::uint32_t channelCount(AudioObjectPropertyScope scope) const override;
  double sampleRate() const override;
  std::uint32_t maximumFramesPerCycle() const override { return bufferFrames_; }
  OSStatus startIO(AudioDeviceIOProc proc, AudioDeviceIOProcID& id) override;
  OSStatus stopIO(AudioDeviceIOProcID id) override;
  bool isRunningSomewhere() const override;

  void forwardChanges(std::vector<AudioObjectPropertyAddress> addresses) const {
    propertiesChanged(std::move(addresses));
  }

 private:
  bool isOwnProperty(const AudioObjectPropertyAddress& address) const;

  HostObjectProperties properties_;
  std::uint32_t bufferFrames_;
};

}  // namespace orvella::audioserver
