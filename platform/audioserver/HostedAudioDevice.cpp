/*
 * Presents a device published by the audio-server host as a device object. Most property calls
 * pass through to HostObjectProperties, while the buffer frame size and the stream configuration
 * of the input and output scopes are answered locally and cannot be set. Channel counts come from
 * the format of the first stream in a scope, and the sample rate from the nominal-rate property.
 * startIO registers a callback with the host that turns each interleaved DeviceIOCycle into
 * per-channel buffers for the client's proc, then interleaves the client's output back into the
 * host's block.
 */
#include "platform/audioserver/HostedAudioDevice.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/audioserver/AudioServerHost.h"

namespace orvella::audioserver {

namespace {

bool isScoped(AudioObjectPropertyScope scope) {
  return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

// One client's conversion between interleaved and per-channel buffers.
struct ClientBuffers {
  // Buffers are sized once, at start, for the channel counts and frame count of that moment; every
  // cycle reuses them instead of allocating.
  ClientBuffers(std::uint32_t inputChannels, std::uint32_t outputChannels, std::uint32_t frames)
      : input(inputChannels, std::vector<float>(frames)), output(outputChannels, std::vector<float>(frames)) {}
  std::vector<std::vector<float>> input, output;
  AudioBufferList inputList, outputList;
};

void describe(std::vector<std::vector<float>>& channels, std::uint32_t frames, AudioBufferList& list) {
  // Channels beyond kMaxAudioBuffers are left out of the list, and each listed buffer is one
  // channel of `frames` floats.
  list.numberBuffers = std::uint32_t(std::min(channels.size(), kMaxAudioBuffers));
  for (std::uint32_t c = 0; c < list.numberBuffers; ++c) {
    list.buffers[c] = AudioBuffer{1, std::uint32_t(frames * sizeof(float)), channels[c].data()};
  }
}

rt::TimePoint timePoint(std::uint64_t hostTime) {
  // Host times are taken as nanoseconds, which matches the 1e9 / sampleRate ticks per frame used
  // in startIO.
  return rt::TimePoint(std::chrono::duration_cast<rt::Duration>(std::chrono::nanoseconds(hostTime)));
}

}  // namespace

bool HostedAudioDevice::isOwnProperty(const AudioObjectPropertyAddress& address) const {
  // Only these addresses are answered here. The configuration counts only for the input and output
  // scopes, so a global-scope request goes to the host.
  return (address.selector == kAudioDevicePropertyStreamConfiguration && isScoped(address.scope)) ||
         address.selector == kAudioDevicePropertyBufferFrameSize;
}

bool HostedAudioDevice::hasProperty(const AudioObjectPropertyAddress& address) const {
  return isOwnProperty(address) || properties_.has(address);
}

OSStatus HostedAudioDevice::isPropertySettable(const AudioObjectPropertyAddress& address, bool& settable) const {
  if (isOwnProperty(address)) {
    settable = false;
    return kAudioHardwareNoError;
  }
  return properties_.isSettable(address, settable);
}

OSStatus HostedAudioDevice::getPropertyDataSize(const AudioObjectPropertyAddress& address,
                                                const AudioPropertyValue* qualifier, std::uint32_t& size) const {
  if (isOwnProperty(address)) return AudioObject::getPropertyDataSize(address, qualifier, size);
  return properties_.size(address, qualifier, size);
}

OSStatus HostedAudioDevice::getPropertyData(const AudioObjectPropertyAddress& address,
                                            const AudioPropertyValue* qualifier, AudioPropertyValue& value) const {
  if (address.selector == kAudioDevicePropertyBufferFrameSize) {
    value = bufferFrames_;
    return kAudioHardwareNoError;
  }
  if (address.selector == kAudioDevicePropertyStreamConfiguration && isScoped(address.scope)) {
    // One buffer per stream of the scope, as the driver's streams are interleaved.
    AudioStreamConfiguration configuration;
    // A scope whose channel count is 0, because it has no stream or its format could not be read,
    // gets an empty configuration rather than an error.
    if (const std::uint32_t channels = channelCount(address.scope)) configuration.bufferChannels.push_back(channels);
    value = configuration;
    return kAudioHardwareNoError;
  }
  return properties_.get(address, qualifier, value);
}

OSStatus HostedAudioDevice::setPropertyData(const AudioObjectPropertyAddress& address,
                                            const AudioPropertyValue* qualifier, const AudioPropertyValue& value) {
  if (isOwnProperty(address)) return kAudioHardwareUnsupportedOperationError;
  return properties_.set(address, qualifier, value);
}

std::uint32_t HostedAudioDevice::channelCount(AudioObjectPropertyScope scope) const {
  AudioPropertyValue streams;
  // Only the first stream of the scope is asked, so a scope with several streams reports that
  // stream's channel count.
  if (properties_.get({kAudioDevicePropertyStreams, scope, kAudioObjectPropertyElementMain}, nullptr, streams) !=
      kAudioHardwareNoError) {
    return 0;
  }
  const auto* ids = std::get_if<std::vector<AudioObjectID>>(&streams);
  auto host = properties_.host();
  if (!ids || ids->empty() || !host) return 0;
  AudioPropertyValue format;
  HostObjectProperties stream(host, ids->front());
  if (stream.get({fourCC("sfmt"), kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain}, nullptr,
                 format) != kAudioHardwareNoError) {
    return 0;
  }
  const auto* f = std::get_if<AudioStreamBasicDescription>(&format);
  return f ? f->channelsPerFrame : 0;
}

double HostedAudioDevice::sampleRate() const {
  AudioPropertyValue rate;
  // When the get fails or returns something other than a double, the answer is 0.
  properties_.get({kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal,
                   kAudioObjectPropertyElementMain},
                  nullptr, rate);
  const auto* r = std::get_if<double>(&rate);
  return r ? *r : 0;
}

bool HostedAudioDevice::isRunningSomewhere() const {
  auto host = properties_.host();
  return host && host->isRunningSomewhere(properties_.id());
}

OSStatus HostedAudioDevice::startIO(AudioDeviceIOProc proc, AudioDeviceIOProcID& id) {
  auto host = properties_.host();
  if (!host) return kAudioHardwareBadObjectError;
  // The frame count is captured now, so a later change to bufferFrames_ does not resize this
  // client's buffers.
  const std::uint32_t frames = bufferFrames_;
  auto buffers = std::make_shared<ClientBuffers>(channelCount(kAudioObjectPropertyScopeInput),
                                                 channelCount(kAudioObjectPropertyScopeOutput), frames);
  std::uint32_t clientID = 0;
  const OSStatus status = host->startIO(
      properties_.id(),
      [proc = std::move(proc), buffers, frames](const DeviceIOCycle& c) {
        // A host cycle longer than the client's buffers is cut to their size. For example, a
        // 1024-frame cycle with 512-frame buffers hands the client 512 frames, and only those are
        // written back.
        const std::uint32_t n = std::min(c.frameCount, frames);
        AudioIOCycle cycle;
        cycle.frameCount = n;
        cycle.sampleRate = c.sampleRate;
        const double ticksPerFrame = c.sampleRate > 0 ? 1e9 / c.sampleRate : 0;
        if (c.input) {
          for (std::size_t ch = 0; ch < buffers->input.size(); ++ch) {
            // Deinterleave: frame i of channel ch sits at i * inputChannels + ch, so with two
            // channels, frame 2 of channel 1 is index 5.
            for (std::uint32_t i = 0; i < n; ++i) buffers->input[ch][i] = c.input[i * c.inputChannels + ch];
          }
          describe(buffers->input, n, buffers->inputList);
          // With an input stream the cycle's times come from the input side; the output side sets
          // them only when there is no input.
          cycle.sampleTime = std::int64_t(c.inputSampleTime);
          cycle.hostTime = timePoint(c.inputHostTime + std::uint64_t(n * ticksPerFrame));
        }
        if (c.output) {
          // The client's output starts each cycle as silence, and only the n frames it will see
          // are zeroed.
          for (auto& channel : buffers->output) std::fill(channel.begin(), channel.begin() + n, 0.0f);
          describe(buffers->output, n, buffers->outputList);
          if (!c.input) {
            cycle.sampleTime = std::int64_t(c.outputSampleTime);
            cycle.hostTime = timePoint(c.outputHostTime + std::uint64_t((n - 1) * ticksPerFrame));
          }
        }
        // The client sees a null list for any direction the device lacks.
        proc(cycle, c.input ? &buffers->inputList : nullptr, c.output ? &buffers->outputList : nullptr);
        if (c.output) {
          for (std::size_t ch = 0; ch < buffers->output.size(); ++ch) {
            // Interleave the client's output back into the host's block; any host channel beyond
            // those counted at start stays as the host left it.
            for (std::uint32_t i = 0; i < n; ++i) c.output[i * c.outputChannels + ch] = buffers->output[ch][i];
          }
        }
      },
      clientID);
  // The id is set only on success; otherwise the caller's id is left untouched.
  if (status == kAudioHardwareNoError) id = clientID;
  return status;
}

OSStatus HostedAudioDevice::stopIO(AudioDeviceIOProcID id) {
  auto host = properties_.host();
  // The id handed out by startIO goes back to the host narrowed to 32 bits.
  return host ? host->stopIO(properties_.id(), std::uint32_t(id)) : kAudioHardwareBadObjectError;
}

}  // namespace orvella::audioserver
