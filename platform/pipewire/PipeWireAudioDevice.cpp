/*
 * Presents one PipeWire node as an AudioDevice that answers property queries from the node's last
 * reported state: its name, running flag and per-channel linear volumes, all read and written
 * under `mutex_`. The provider's reports (`setRunning`, `setChannelVolumes`, `setDescription`)
 * update that state and then notify listeners only when something actually changed. Reads convert
 * the stored amplitudes to a scalar or decibels on the way out. Writes convert the incoming value
 * back to amplitudes, store it at once, notify listeners, and hand the new vector to the
 * `VolumeWriter`, which reaches the node later.
 */
#include "platform/pipewire/PipeWireAudioDevice.h"

#include <algorithm>
#include <cmath>

namespace orvella::pipewire {
namespace {

// The address announced whenever the running flag flips, so listeners of DeviceIsRunningSomewhere
// hear of it.
constexpr AudioObjectPropertyAddress kRunningSomewhere{kAudioDevicePropertyDeviceIsRunningSomewhere,
                                                       kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

}  // namespace

// `io_` reads `node_` instead of the moved-from `node`, which works because `node_` is declared
// before `io_`. A source gets a capture stream and a sink gets a playback stream.
PipeWireAudioDevice::PipeWireAudioDevice(std::shared_ptr<PipeWireConnection> connection, Node node,
                                         VolumeWriter writeVolumes)
    : node_(std::move(node)),
      writeVolumes_(std::move(writeVolumes)),
      io_(PipeWireAudioStream::make(std::move(connection),
                                    node_.kind == Kind::source ? PipeWireAudioStream::Direction::capture
                                                               : PipeWireAudioStream::Direction::playback,
                                    node_.name)),
      description_(node_.description.empty() ? node_.name : node_.description) {}

// The cube root maps amplitude 0.125 to scalar 0.5. Negative input counts as 0, and anything above
// 1 is capped at 1.
float PipeWireAudioDevice::scalarFromAmplitude(float amplitude) {
  return std::clamp(std::cbrt(std::max(amplitude, 0.0f)), 0.0f, 1.0f);
}

// Inverse of scalarFromAmplitude: scalar 0.5 gives 0.125, and inputs outside 0…1 are clamped
// first.
float PipeWireAudioDevice::amplitudeFromScalar(float scalar) {
  const float s = std::clamp(scalar, 0.0f, 1.0f);
  return s * s * s;
}

float PipeWireAudioDevice::decibelsFromAmplitude(float amplitude) {
  // Written as !(x > 0) so that zero, negatives and NaN all map to the floor of −96 dB instead of
  // reaching log10.
  if (!(amplitude > 0)) return static_cast<float>(kMinimumDecibels);
  return static_cast<float>(std::clamp(20.0 * std::log10(double(amplitude)), kMinimumDecibels, kMaximumDecibels));
}

float PipeWireAudioDevice::amplitudeFromDecibels(float decibels) {
  // The bottom of the range is silence, as a fader's end stop.
  if (!(decibels > kMinimumDecibels)) return 0;
  // For example, −20 dB gives 10^(−1) = 0.1; values above 0 dB are capped at amplitude 1.
  return static_cast<float>(std::pow(10.0, std::min(double(decibels), kMaximumDecibels) / 20.0));
}

AudioObjectPropertyScope PipeWireAudioDevice::scope() const {
  // Volume elements and channels exist only in this scope: input for a source, output for a sink.
  return node_.kind == Kind::source ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
}

void PipeWireAudioDevice::setRunning(bool running) {
  {
    std::lock_guard lock(mutex_);
    // A repeated report is ignored, so listeners hear only real transitions.
    if (running_ == running) return;
    running_ = running;
  }
  // Listeners are notified after the lock is released, so a listener that reads properties back
  // does not deadlock on `mutex_`.
  propertiesChanged({kRunningSomewhere});
}

void PipeWireAudioDevice::setChannelVolumes(std::vector<float> linear) {
  {
    std::lock_guard lock(mutex_);
    // An equal vector is not stored again and triggers no notification.
    if (volumes_ == linear) return;
    volumes_ = std::move(linear);
  }
  // Called outside the lock because volumeAddresses takes `mutex_` itself, and std::mutex is not
  // recursive.
  propertiesChanged(volumeAddresses());
}

void PipeWireAudioDevice::setDescription(const std::string& description) {
  {
    std::lock_guard lock(mutex_);
    // An empty description falls back to the node name, the same rule the constructor applies.
    const std::string name = description.empty() ? node_.name : description;
    if (description_ == name) return;
    description_ = name;
  }
  propertiesChanged({{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain}});
}

std::vector<AudioObjectPropertyAddress> PipeWireAudioDevice::volumeAddresses() const {
  std::size_t channels = 0;
  {
    std::lock_guard lock(mutex_);
    channels = volumes_.size();
  }
  std::vector<AudioObjectPropertyAddress> addresses;
  // Element 0 is the whole device and elements 1…n are the channels, so two channels give six
  // addresses (scalar and decibels for elements 0, 1 and 2).
  for (std::uint32_t element = 0; element <= channels; ++element) {
    addresses.push_back({kAudioDevicePropertyVolumeScalar, scope(), element});
    addresses.push_back({kAudioDevicePropertyVolumeDecibels, scope(), element});
  }
  return addresses;
}

bool PipeWireAudioDevice::isRunningSomewhere() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::uint32_t PipeWireAudioDevice::channelCount(AudioObjectPropertyScope scope) const {
  return scope == this->scope() ? PipeWireAudioStream::kChannels : 0;
}

bool PipeWireAudioDevice::amplitudeAt(AudioObjectPropertyElement element, float& amplitude) const {
  // Until the node reports volumes, no element exists, so no volume property is offered at all.
  if (volumes_.empty()) return false;
  if (element == kAudioObjectPropertyElementMain) {
    // The main element reads the loudest channel: {0.5, 0.25} reads as 0.5.
    amplitude = *std::max_element(volumes_.begin(), volumes_.end());
    return true;
  }
  // Channel k lives at index k−1; an element past the channel count does not exist.
  if (element > volumes_.size()) return false;
  amplitude = volumes_[element - 1];
  return true;
}

bool PipeWireAudioDevice::isVolumeAddress(const AudioObjectPropertyAddress& address) const {
  if (address.selector != kAudioDevicePropertyVolumeScalar && address.selector != kAudioDevicePropertyVolumeDecibels &&
      address.selector != kAudioDevicePropertyVolumeRangeDecibels) {
    return false;
  }
  // Asking in the other scope, or for a missing channel, reports the property as absent.
  if (address.scope != scope()) return false;
  std::lock_guard lock(mutex_);
  float amplitude = 0;
  return amplitudeAt(address.element, amplitude);
}

bool PipeWireAudioDevice::hasProperty(const AudioObjectPropertyAddress& address) const {
  // Device-wide selectors exist only on the main element.
  if (isDeviceWideProperty(address.selector)) return address.element == kAudioObjectPropertyElementMain;
  if (address.selector == kAudioDevicePropertyStreamConfiguration) {
    // Stream configuration is answered in both scopes; getPropertyData gives the unused scope an
    // empty configuration.
    return (address.scope == kAudioObjectPropertyScopeInput || address.scope == kAudioObjectPropertyScopeOutput) &&
           address.element == kAudioObjectPropertyElementMain;
  }
  return isVolumeAddress(address);
}

OSStatus PipeWireAudioDevice::isPropertySettable(const AudioObjectPropertyAddress& address, bool& settable) const {
  if (!hasProperty(address)) return kAudioHardwareUnknownPropertyError;
  // Only scalar and decibels can be written; the decibel range is read-only.
  settable = address.selector == kAudioDevicePropertyVolumeScalar ||
             address.selector == kAudioDevicePropertyVolumeDecibels;
  return kAudioHardwareNoError;
}

OSStatus PipeWireAudioDevice::getPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue*,
                                              AudioPropertyValue& value) const {
  if (!hasProperty(address)) return kAudioHardwareUnknownPropertyError;
  std::lock_guard lock(mutex_);
  switch (address.selector) {
    case kAudioObjectPropertyClass:
      value = kAudioDeviceClassID;
      return kAudioHardwareNoError;
    case kAudioObjectPropertyName:
      value = description_;
      return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceUID:
      value = node_.name;
      return kAudioHardwareNoError;
    case kAudioDevicePropertyIsHidden:
      value = std::uint32_t{node_.hidden ? 1u : 0u};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceIsAlive:
      value = std::uint32_t{1};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceIsRunningSomewhere:
      value = std::uint32_t{running_ ? 1u : 0u};
      return kAudioHardwareNoError;
    case kAudioDevicePropertyNominalSampleRate:
      value = PipeWireAudioStream::kSampleRate;
      return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSize:
      value = PipeWireAudioStream::kMaximumFrames;
      return kAudioHardwareNoError;
    // Reaching this switch means hasProperty has already accepted the address.
    case kAudioDevicePropertyStreamConfiguration: {
      AudioStreamConfiguration configuration;
      // For example, a sink asked in the input scope gets a configuration with no buffers.
      if (address.scope == scope()) configuration.bufferChannels = {PipeWireAudioStream::kChannels};
      value = std::move(configuration);
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyVolumeRangeDecibels:
      value = AudioValueRange{kMinimumDecibels, kMaximumDecibels};
      return kAudioHardwareNoError;
    default:
      break;
  }
  float amplitude = 0;
  // The return value is not checked, because hasProperty confirmed above that this element exists.
  amplitudeAt(address.element, amplitude);
  if (address.selector == kAudioDevicePropertyVolumeScalar) {
    value = scalarFromAmplitude(amplitude);
  } else {
    value = decibelsFromAmplitude(amplitude);
  }
  return kAudioHardwareNoError;
}

OSStatus PipeWireAudioDevice::setPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue*,
                                              const AudioPropertyValue& value) {
  if (!hasProperty(address)) return kAudioHardwareUnknownPropertyError;
  if (address.selector != kAudioDevicePropertyVolumeScalar && address.selector != kAudioDevicePropertyVolumeDecibels) {
    return kAudioHardwareUnsupportedOperationError;
  }
  // The value must hold a float; any other alternative of the variant is rejected as a bad size.
  const float* requested = std::get_if<float>(&value);
  if (!requested) return kAudioHardwareBadPropertySizeError;
  const float amplitude = address.selector == kAudioDevicePropertyVolumeScalar ? amplitudeFromScalar(*requested)
                                                                               : amplitudeFromDecibels(*requested);
  std::vector<float> volumes;
  {
    std::lock_guard lock(mutex_);
    float current = 0;
    // Checked again under the lock, because a provider report may have replaced `volumes_` since
    // hasProperty ran.
    if (!amplitudeAt(address.element, current)) return kAudioHardwareUnknownPropertyError;
    if (address.element == kAudioObjectPropertyElementMain) {
      // Scale every channel so that the loudest one gets the new value: the balance stays.
      const float loudest = *std::max_element(volumes_.begin(), volumes_.end());
      // For example, {0.5, 0.25} set to 0.8 scales by 1.6 to {0.8, 0.4}. When every channel is
      // silent, each one takes the new amplitude directly.
      for (float& v : volumes_) v = loudest > 0 ? v * (amplitude / loudest) : amplitude;
    } else {
      volumes_[address.element - 1] = amplitude;
    }
    // A copy is taken for the writer, so the move below leaves `volumes_` intact.
    volumes = volumes_;
  }
  // Answers already reflect the new value. The writer reaches the node later, and the node's own
  // report then comes back through setChannelVolumes.
  propertiesChanged(volumeAddresses());
  if (writeVolumes_) writeVolumes_(std::move(volumes));
  return kAudioHardwareNoError;
}

}  // namespace orvella::pipewire
