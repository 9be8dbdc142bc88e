#pragma once
// The property calls of one object published by the audio-server host, in the terms of the
// device and property API: typed values instead of the plug-in interface's raw bytes and string
// references. Selectors decide the type (strings, object-id lists, rates, formats); anything
// else of 4 bytes is a UInt32 and the rest opaque bytes.
//
// Threads: any thread; holds no state but the host (weakly: once the host is gone every call
// answers kAudioHardwareBadObjectError) and the object's id.
#include <memory>

#include "platform/audio/devices/AudioHardwareTypes.h"

namespace orvella::audioserver {

class AudioServerHost;

class HostObjectProperties {
 public:
  HostObjectProperties(std::weak_ptr<AudioServerHost> host, AudioObjectID id) : host_(std::move(host)), id_(id) {}

  AudioObjectID id() const { return id_; }
  std::shared_ptr<AudioServerHost> host() const { return host_.lock(); }

  bool has(const AudioObjectPropertyAddress& address) const;
  OSStatus isSettable(const AudioObjectPropertyAddress& address, bool& settable) const;
  OSStatus size(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                std::uint32_t& size) const;
  OSStatus get(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
               AudioPropertyValue& value) const;
  OSStatus set(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
               const AudioPropertyValue& value);

 private:
  std::weak_ptr<AudioServerHost> host_;
  AudioObjectID id_;
};

}  // namespace orvella::audioserver
