/*
 * Implements the simulated device's property interface and its two I/O hooks. Properties are
 * answered from the fixed config and from volume controls whose scalar is atomic; decibels and
 * linear gain are both derived from that scalar, so setting either property moves the same value
 * and both are announced. On each cycle readInput renders the source and scales each channel by
 * its input gain, and writeOutput counts the consumed frames and copies the gained mix into the
 * kept storage under receivedMutex_ until it is full.
 */
#include "platform/audio/devices/SimulatedAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvella {
namespace {

bool isIOScope(AudioObjectPropertyScope scope) {
  return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

}  // namespace

double SimulatedAudioDevice::Control::decibels() const {
  // With the default range −12…12 dB, scalar 0.5 gives 0 dB and scalar 0.75 gives 6 dB.
  return spec.minimumDecibels + static_cast<double>(scalar.load()) * (spec.maximumDecibels - spec.minimumDecibels);
}

float SimulatedAudioDevice::Control::linearGain() const {
  if (!spec.hasDecibelRange) return scalar.load();
  // 0 dB gives 1.0 and 6 dB about 1.995.
  return static_cast<float>(std::pow(10.0, decibels() / 20.0));
}

std::shared_ptr<SimulatedAudioDevice> SimulatedAudioDevice::make(SimulatedDeviceConfig config) {
  // The constructor is private, so std::make_shared cannot reach it and the object is built with
  // new.
  return std::shared_ptr<SimulatedAudioDevice>(new SimulatedAudioDevice(std::move(config)));
}

SimulatedAudioDevice::SimulatedAudioDevice(SimulatedDeviceConfig config)
    : ClockedAudioDevice(config.name, config.inputChannels, config.outputChannels, config.clock),
      config_(std::move(config)),
      source_(config_.source) {
  for (const auto& spec : config_.volumeControls) {
    // Controls sit behind unique_ptr because std::atomic cannot be moved, so a vector of plain
    // Control could not grow.
    auto c = std::make_unique<Control>();
    c->spec = spec;
    c->scalar.store(std::clamp(spec.scalar, 0.0f, 1.0f));
    controls_.push_back(std::move(c));
  }
}

const SimulatedAudioDevice::Control* SimulatedAudioDevice::control(const AudioObjectPropertyAddress& address) const {
  for (const auto& c : controls_) {
    // The first control with this scope and element wins; a later duplicate is never found.
    if (c->spec.scope == address.scope && c->spec.element == address.element) return c.get();
  }
  return nullptr;
}

SimulatedAudioDevice::Control* SimulatedAudioDevice::control(const AudioObjectPropertyAddress& address) {
  return const_cast<Control*>(static_cast<const SimulatedAudioDevice*>(this)->control(address));
}

float SimulatedAudioDevice::channelGain(AudioObjectPropertyScope scope, std::uint32_t channel) const {
  float gain = 1;
  for (const auto& c : controls_) {
    // Channels count from 0 and elements from 1, with element 0 for all channels: an element-0
    // control at 0 dB and an element-2 control at 6 dB give channel 1 a gain of 1.0 · 1.995.
    if (c->spec.scope == scope && (c->spec.element == 0 || c->spec.element == channel + 1)) gain *= c->linearGain();
  }
  return gain;
}

bool SimulatedAudioDevice::hasProperty(const AudioObjectPropertyAddress& address) const {
  // Device-wide properties exist only on the main element, in any scope.
  if (isDeviceWideProperty(address.selector)) return address.element == kAudioObjectPropertyElementMain;
  switch (address.selector) {
    case kAudioDevicePropertyStreamConfiguration:
      return isIOScope(address.scope) && address.element == kAudioObjectPropertyElementMain;
    case kAudioDevicePropertyVolumeScalar:
      return control(address) != nullptr;
    case kAudioDevicePropertyVolumeDecibels:
    case kAudioDevicePropertyVolumeRangeDecibels: {
      const Control* c = control(address);
      return c && c->spec.hasDecibelRange;
    }
    default:
      return false;
  }
}

OSStatus SimulatedAudioDevice::isPropertySettable(const AudioObjectPropertyAddress& address, bool& settable) const {
  if (!hasProperty(address)) return kAudioHardwareUnknownPropertyError;
  // Only the two volume properties can be settable; for them hasProperty has already confirmed a
  // control exists, and the && stops before control() is dereferenced for any other selector.
  settable = (address.selector == kAudioDevicePropertyVolumeScalar ||
              address.selector == kAudioDevicePropertyVolumeDecibels) &&
             control(address)->spec.settable;
  return kAudioHardwareNoError;
}

OSStatus SimulatedAudioDevice::getPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue*,
                                               AudioPropertyValue& value) const {
  if (!hasProperty(address)) return kAudioHardwareUnknownPropertyError;
  switch (address.selector) {
    case kAudioObjectPropertyClass:
      value = kAudioDeviceClassID;
      break;
    case kAudioObjectPropertyName:
      value = config_.name;
      break;
    case kAudioDevicePropertyDeviceUID:
      value = config_.uid;
      break;
    case kAudioDevicePropertyIsHidden:
      value = std::uint32_t{config_.hidden ? 1u : 0u};
      break;
    case kAudioDevicePropertyDeviceIsAlive:
      value = std::uint32_t{1};
      break;
    case kAudioDevicePropertyDeviceIsRunningSomewhere:
      value = std::uint32_t{isRunningSomewhere() ? 1u : 0u};
      break;
    case kAudioDevicePropertyNominalSampleRate:
      value = sampleRate();
      break;
    case kAudioDevicePropertyBufferFrameSize:
      value = maximumFramesPerCycle();
      break;
    case kAudioDevicePropertyStreamConfiguration: {
      AudioStreamConfiguration configuration;
      // A scope with no channels reports a configuration with no buffers.
      if (std::uint32_t channels = channelCount(address.scope); channels > 0) configuration.bufferChannels = {channels};
      value = std::move(configuration);
      break;
    }
    case kAudioDevicePropertyVolumeScalar:
      value = control(address)->scalar.load();
      break;
    case kAudioDevicePropertyVolumeDecibels:
      value = static_cast<float>(control(address)->decibels());
      break;
    case kAudioDevicePropertyVolumeRangeDecibels: {
      const auto& spec = control(address)->spec;
      value = AudioValueRange{spec.minimumDecibels, spec.maximumDecibels};
      break;
    }
    default:
      // Device-wide selectors that pass hasProperty but are not listed here still end as unknown.
      return kAudioHardwareUnknownPropertyError;
  }
  return kAudioHardwareNoError;
}

OSStatus SimulatedAudioDevice::setPropertyData(const AudioObjectPropertyAddress& address, const AudioPropertyValue*,
                                               const AudioPropertyValue& value) {
  bool settable = false;
  if (OSStatus status = isPropertySettable(address, settable); status != kAudioHardwareNoError) return status;
  if (!settable) return kAudioHardwareIllegalOperationError;
  const auto* number = std::get_if<float>(&value);
  if (!number) return kAudioHardwareBadPropertySizeError;
  Control* c = control(address);
  float scalar = 0;
  if (address.selector == kAudioDevicePropertyVolumeScalar) {
    // NaN maps to the bottom of the range: scalar 0, or the minimum decibels.
    scalar = std::isnan(*number) ? 0.0f : std::clamp(*number, 0.0f, 1.0f);
  } else {
    const double lo = c->spec.minimumDecibels, hi = c->spec.maximumDecibels;
    const double db = std::isnan(*number) ? lo : std::clamp(static_cast<double>(*number), lo, hi);
    // With −12…12 dB, 6 dB gives (6 + 12) / 24 = 0.75 and 30 dB is clamped to 12, giving 1.0; an
    // empty range sets 1.0.
    scalar = hi > lo ? static_cast<float>((db - lo) / (hi - lo)) : 1.0f;
  }
  c->scalar.store(scalar);
  // Both properties follow the one scalar, so both are announced, even when the stored value did
  // not change.
  std::vector<AudioObjectPropertyAddress> changed{{kAudioDevicePropertyVolumeScalar, address.scope, address.element}};
  if (c->spec.hasDecibelRange) changed.push_back({kAudioDevicePropertyVolumeDecibels, address.scope, address.element});
  propertiesChanged(std::move(changed));
  return kAudioHardwareNoError;
}

void SimulatedAudioDevice::setSource(std::shared_ptr<SignalSource> source) {
  std::shared_ptr<SignalSource> previous;  // released here, off the device queue
  // The exchange runs as a task of the device queue, the only place readInput reads source_, so a
  // cycle sees either the old source or the new one.
  ioQueue().sync([&] { previous = std::exchange(source_, std::move(source)); });
}

void SimulatedAudioDevice::keepReceived(std::size_t frames) {
  // Storage is made before the lock; after the swap the old arrays sit in storage and are freed
  // when it goes out of scope, after the lock is released.
  std::vector<std::vector<float>> storage(channelCount(kAudioObjectPropertyScopeOutput), std::vector<float>(frames));
  std::lock_guard lock(receivedMutex_);
  received_.swap(storage);
  receivedFrames_ = 0;
}

std::vector<std::vector<float>> SimulatedAudioDevice::received() const {
  std::lock_guard lock(receivedMutex_);
  std::vector<std::vector<float>> out;
  // Only the filled prefix of each channel is copied out.
  for (const auto& channel : received_) out.emplace_back(channel.begin(), channel.begin() + receivedFrames_);
  return out;
}

void SimulatedAudioDevice::readInput(const AudioIOCycle& cycle, AudioBufferList& input) {
  // Without a source the input block stays as the device zeroed it: silence.
  if (!source_) return;
  source_->render(input, cycle.frameCount);
  for (std::uint32_t b = 0; b < input.numberBuffers; ++b) {
    const float gain = channelGain(kAudioObjectPropertyScopeInput, b);
    if (gain == 1.0f) continue;
    auto* samples = static_cast<float*>(input.buffers[b].data);
    for (std::uint32_t i = 0; i < cycle.frameCount; ++i) samples[i] *= gain;
  }
}

void SimulatedAudioDevice::writeOutput(const AudioIOCycle& cycle, const AudioBufferList& mix) {
  // Counted on every cycle, whether or not anything is kept.
  framesConsumed_.fetch_add(cycle.frameCount);
  std::lock_guard lock(receivedMutex_);
  if (received_.empty()) return;
  // Copies at most what still fits: keeping 1024 frames with 512-frame cycles copies 512, then
  // 512, then 0 from the third cycle on; the kept samples include the output gain.
  const std::size_t n = std::min<std::size_t>(cycle.frameCount, received_[0].size() - receivedFrames_);
  for (std::uint32_t b = 0; b < mix.numberBuffers && b < received_.size(); ++b) {
    const float gain = channelGain(kAudioObjectPropertyScopeOutput, b);
    const auto* samples = static_cast<const float*>(mix.buffers[b].data);
    for (std::size_t i = 0; i < n; ++i) received_[b][receivedFrames_ + i] = samples[i] * gain;
  }
  receivedFrames_ += n;
}

}  // namespace orvella
