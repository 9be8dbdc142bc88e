#pragma once
// A plug-in, box or stream of a driver loaded by the audio-server host, as an object of the
// device and property API. Threads: any (HostObjectProperties).
#include "platform/audio/devices/AudioObject.h"
#include "platform/audioserver/HostObjectProperties.h"

namespace orvella::audioserver {

class HostedAudioObject final : public AudioObject {
 public:
  HostedAudioObject(HostObjectProperties properties, AudioClassID classID)
      : properties_(std::move(properties)), classID_(classID) {}

  AudioClassID classID() const override { return classID_; }
  bool hasProperty(const AudioObjectPropertyAddress& address) const override { return properties_.has(address); }
  OSStatus isPropertySettable(const AudioObjectPropertyAddress& address, bool& settable) const override {
    return properties_.isSettable(address, settable);
  }
  OSStatus getPropertyDataSize(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                               std::uint32_t& size) const override {
    return properties_.size(address, qualifier, size);
  }
  OSStatus getPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                           AudioPropertyValue& value) const override {
    return properties_.get(address, qualifier, value);
  }
  OSStatus setPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                           const AudioPropertyValue& value) override {
    return properties_.set(address, qualifier, value);
  }
  // Delivers the host's notice of changed properties to this object's listeners.
  void forwardChanges(std::vector<AudioObjectPropertyAddress> addresses) const {
    propertiesChanged(std::move(addresses));
  }

 private:
  HostObjectProperties properties_;
  AudioClassID classID_;
};

}  // namespace orvella::audioserver
