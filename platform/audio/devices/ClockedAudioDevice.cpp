/*
 * A device base that runs IO cycles from a timer on its own serial queue. startIO and stopIO add
 * and remove client callbacks; the first client starts the clock and the last one stops it, each
 * time announcing the running-somewhere property. Each cycle reads input into one shared buffer
 * list, calls every active client with its own zeroed output, sums those outputs into a mix for
 * writeOutput, then schedules the next cycle from a fixed anchor so that timing error does not
 * build up. A generation counter makes any cycle scheduled before a stop, restart or rate change
 * do nothing.
 */
#include "platform/audio/devices/ClockedAudioDevice.h"

#include <algorithm>
#include <cstring>

namespace orvella {
namespace {

constexpr AudioObjectPropertyAddress kRunningSomewhereAddress{kAudioDevicePropertyDeviceIsRunningSomewhere,
                                                              kAudioObjectPropertyScopeGlobal,
                                                              kAudioObjectPropertyElementMain};
// Past this many periods late the clock re-anchors rather than keep scheduling the next cycles in
// the past.
constexpr std::uint64_t kLateCyclesBeforeReanchor = 8;

}  // namespace

void ClockedAudioDevice::Buffers::make(std::uint32_t channels, std::uint32_t frames) {
  // One mono buffer per channel, capped at kMaxAudioBuffers, laid out one after another in
  // storage; 2 channels of 512 frames give 1024 floats, each buffer 2048 bytes.
  const std::uint32_t buffers = std::min<std::uint32_t>(channels, kMaxAudioBuffers);
  storage.assign(static_cast<std::size_t>(buffers) * frames, 0.0f);
  list.numberBuffers = buffers;
  for (std::uint32_t b = 0; b < buffers; ++b) {
    list.buffers[b] = AudioBuffer{1, static_cast<std::uint32_t>(frames * sizeof(float)),
                                  storage.data() + static_cast<std::size_t>(b) * frames};
  }
}

void ClockedAudioDevice::Buffers::clear() { std::fill(storage.begin(), storage.end(), 0.0f); }

ClockedAudioDevice::ClockedAudioDevice(const std::string& name, std::uint32_t inputChannels,
                                       std::uint32_t outputChannels, Clock clock)
    : inputChannels_(std::min<std::uint32_t>(inputChannels, kMaxAudioBuffers)),
      outputChannels_(std::min<std::uint32_t>(outputChannels, kMaxAudioBuffers)),
      bufferFrames_(std::max<std::uint32_t>(1, clock.bufferFrames)),
      driftPPM_(clock.driftPPM),
      sampleRate_(clock.sampleRate > 0 ? clock.sampleRate : 48000),
      queue_("orvella.audiodevice." + name, rt::QoS::userInteractive) {
  // The input and mix buffers are made once here; each client's output is made in startIO.
  input_.make(inputChannels_, bufferFrames_);
  mix_.make(outputChannels_, bufferFrames_);
}

ClockedAudioDevice::~ClockedAudioDevice() = default;

std::uint32_t ClockedAudioDevice::channelCount(AudioObjectPropertyScope scope) const {
  if (scope == kAudioObjectPropertyScopeInput) return inputChannels_;
  if (scope == kAudioObjectPropertyScopeOutput) return outputChannels_;
  return 0;
}

OSStatus ClockedAudioDevice::startIO(AudioDeviceIOProc proc, AudioDeviceIOProcID& id) {
  if (!proc) return kAudioHardwareIllegalOperationError;
  // Withdrawal is checked again on the queue, since it can happen between this check and the sync.
  if (withdrawn_.load()) return kAudioHardwareBadDeviceError;
  // The client's buffers are made here, off the device queue.
  auto client = std::make_unique<Client>();
  client->id = nextClientID_.fetch_add(1);
  client->proc = std::move(proc);
  client->output.make(outputChannels_, bufferFrames_);
  OSStatus status = kAudioHardwareNoError;
  queue_.sync([&] {
    if (withdrawn_.load()) {
      status = kAudioHardwareBadDeviceError;
      return;
    }
    const bool first = runningClients_.load() == 0;
    // Only the first client calls willStartIO; if it fails, the client is dropped, id is not
    // written and that status is returned.
    if (first && (status = willStartIO()) != kAudioHardwareNoError) return;
    id = client->id;
    clients_.push_back(std::move(client));
    runningClients_.fetch_add(1);
    if (first) {
      startClock();
      propertiesChanged({kRunningSomewhereAddress});
    }
  });
  return status;
}

OSStatus ClockedAudioDevice::stopIO(AudioDeviceIOProcID id) {
  OSStatus status = kAudioHardwareNoError;
  queue_.sync([&] {
    // Only an active client matches, so stopping the same id twice gives an illegal operation
    // error.
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c->id == id && c->active; });
    if (it == clients_.end()) {
      status = kAudioHardwareIllegalOperationError;
      return;
    }
    (*it)->active = false;
    // During a cycle the entry is only marked inactive; runCycle removes it after its loop.
    if (!inCycle_) removeInactiveClients();
    // fetch_sub returns the old count, so 1 means this was the last client.
    if (runningClients_.fetch_sub(1) == 1) {
      ++generation_;  // the pending cycle finds itself stale
      didStopIO();
      propertiesChanged({kRunningSomewhereAddress});
    }
  });
  return status;
}

void ClockedAudioDevice::setClockRate(double sampleRate) {
  if (!(sampleRate > 0)) return;
  queue_.sync([&] {
    if (runningClients_.load() > 0 && !withdrawn_.load()) {
      // Re-anchor at the last cycle boundary, so that sample and host times stay continuous.
      const double rate = anchorRate_ * (1 + driftPPM_ * 1e-6);
      // The anchor moves forward by the cycles already run at the old rate.
      anchor_ += rt::seconds(static_cast<double>(cyclesSinceAnchor_) * bufferFrames_ / rate);
      cyclesSinceAnchor_ = 0;
      sampleRate_.store(sampleRate);
      anchorRate_ = sampleRate;
      // The new generation makes the cycle queued at the old rate do nothing; schedule() posts one
      // at the new rate.
      ++generation_;
      schedule();
    } else {
      // While stopped the rate is only stored; startClock() reads it.
      sampleRate_.store(sampleRate);
    }
  });
}

void ClockedAudioDevice::didWithdraw() { withdrawn_.store(true); }

void ClockedAudioDevice::startClock() {
  ++generation_;
  anchor_ = rt::now();
  anchorRate_ = sampleRate_.load();
  cyclesSinceAnchor_ = 0;
  sampleTime_ = 0;
  schedule();
}

void ClockedAudioDevice::schedule() {
  const double rate = anchorRate_ * (1 + driftPPM_ * 1e-6);
  const rt::TimePoint due =
      anchor_ + rt::seconds(static_cast<double>(cyclesSinceAnchor_ + 1) * bufferFrames_ / rate);
  // A weak pointer, so a cycle left queued after the device is destroyed does nothing.
  std::weak_ptr<AudioObject> weak = weak_from_this();
  queue_.asyncAfter(due - rt::now(), [weak, generation = generation_] {
    if (auto self = weak.lock()) static_cast<ClockedAudioDevice&>(*self).runCycle(generation);
  });
}

void ClockedAudioDevice::runCycle(std::uint64_t generation) {
  // A stale generation or a withdrawn device ends the chain here without rescheduling.
  if (generation != generation_ || withdrawn_.load()) return;
  const double rate = anchorRate_ * (1 + driftPPM_ * 1e-6);
  const rt::Duration period = rt::seconds(bufferFrames_ / rate);
  rt::TimePoint due = anchor_ + rt::seconds(static_cast<double>(cyclesSinceAnchor_ + 1) * bufferFrames_ / rate);
  const rt::TimePoint now = rt::now();
  // At 512 frames and 48000 Hz the period is about 10.7 ms, so more than about 85 ms late
  // re-anchors, making this cycle due now and the next one a period later.
  if (now - due > period * static_cast<std::int64_t>(kLateCyclesBeforeReanchor)) {
    anchor_ = now - period;
    cyclesSinceAnchor_ = 0;
    due = now;
  }

  const AudioIOCycle cycle{sampleTime_, bufferFrames_, anchorRate_, due};
  inCycle_ = true;
  if (inputChannels_ > 0) {
    input_.clear();
    readInput(cycle, input_.list);
  }
  // Clients get a null input list when the device has no inputs, and a null output list when it
  // has no outputs.
  const AudioBufferList* input = inputChannels_ > 0 ? &input_.list : nullptr;
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    Client* client = clients_[i].get();
    if (!client->active) continue;
    if (outputChannels_ > 0) client->output.clear();
    client->proc(cycle, input, outputChannels_ > 0 ? &client->output.list : nullptr);
  }
  if (outputChannels_ > 0) {
    mix_.clear();
    for (const auto& client : clients_) {
      if (!client->active) continue;
      // Each client's output and the mix are made from the same channel and frame counts, so their
      // storage sizes match.
      for (std::size_t s = 0; s < mix_.storage.size(); ++s) mix_.storage[s] += client->output.storage[s];
    }
    writeOutput(cycle, mix_.list);
  }
  inCycle_ = false;
  removeInactiveClients();

  // The sample time advances one buffer per cycle, even after a re-anchor.
  sampleTime_ += bufferFrames_;
  ++cyclesSinceAnchor_;
  // A stop or rate change during the cycle alters the generation or the count, so no second chain
  // starts.
  if (generation == generation_ && runningClients_.load() > 0 && !withdrawn_.load()) schedule();
}

void ClockedAudioDevice::removeInactiveClients() {
  std::erase_if(clients_, [](const auto& c) { return !c->active; });
}

}  // namespace orvella
