/*
 * Renders a graph of nodes and delivers the result to an output device or to a caller's buffer.
 * attach, connect and mainMixerNode change the graph only while stopped, and mark the plan stale.
 * ensurePrepared turns the graph into a plan: each node comes after its sources, and each step has
 * its own buffers or shares its single input's. renderGraph runs that plan once per block. On a
 * device, renderToDevice splits each cycle into blocks and converts the rate through a pending
 * queue when rates differ. In manual mode renderOffline renders one block into a caller's buffer.
 */
#include "platform/audio/engine/AudioEngine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

namespace orvella {
namespace {

AudioEngineError engineError(OSStatus code, std::string reason) {
  AudioEngineError e;
  e.code = code;
  e.reason = std::move(reason);
  return e;
}

// Writes frames [0, n) of `source` into frames [offset, offset + n) of `target`: target channel
// c takes source channel min(c, channels − 1); a mono target takes the mean of a stereo source.
void copyMapped(const AudioBufferList& source, AudioBufferList& target, std::uint32_t offset, std::uint32_t n) {
  // An empty source leaves the target untouched.
  if (source.numberBuffers == 0) return;
  const auto* left = static_cast<const float*>(source.buffers[0].data);
  // Only the first two source channels are averaged. For example, left 0.2 and right 0.6 give 0.4.
  if (target.numberBuffers == 1 && source.numberBuffers >= 2) {
    const auto* right = static_cast<const float*>(source.buffers[1].data);
    auto* out = static_cast<float*>(target.buffers[0].data) + offset;
    for (std::uint32_t i = 0; i < n; ++i) out[i] = 0.5f * (left[i] + right[i]);
    return;
  }
  for (std::uint32_t c = 0; c < target.numberBuffers; ++c) {
    // A stereo target from a mono source copies buffer 0 into both channels.
    const auto* in = static_cast<const float*>(source.buffers[std::min(c, source.numberBuffers - 1)].data);
    std::memcpy(static_cast<float*>(target.buffers[c].data) + offset, in, n * sizeof(float));
  }
}

}  // namespace

AudioEngine::AudioEngine(std::shared_ptr<AudioHardware> hardware) : hardware_(std::move(hardware)) {
  // The output node is always the first entry of nodes_ and is never a connection's source.
  outputNode_ = std::shared_ptr<AudioOutputNode>(new AudioOutputNode(*this));
  outputNode_->engine_ = this;
  nodes_.push_back(outputNode_);
}

AudioEngine::~AudioEngine() {
  // Stopping first ends the device callback before taps are detached and nodes released.
  stop();
  for (const auto& node : nodes_) {
    node->renderTap_.store(nullptr);
    if (node->tap_) node->tap_->deactivate();
    // Clearing engine_ lets the node be attached to another engine, since attach refuses nodes
    // that still belong to one.
    node->engine_ = nullptr;
  }
}

bool AudioEngine::attach(const std::shared_ptr<AudioNode>& node) {
  if (!node || running_.load()) return false;
  // Attaching a node that is already here succeeds without adding it twice.
  if (node->engine_ == this) return true;
  if (node->engine_) return false;
  node->engine_ = this;
  nodes_.push_back(node);
  // A stale plan is rebuilt by the next prepare or start.
  prepared_ = false;
  return true;
}

const std::shared_ptr<AudioMixerNode>& AudioEngine::mainMixerNode() {
  if (!mainMixer_) {
    mainMixer_ = std::make_shared<AudioMixerNode>();
    mainMixer_->engine_ = this;
    nodes_.push_back(mainMixer_);
    // The mixer is created on first use and connected to the output node at once, so sources
    // connected to it reach the output.
    connections_.push_back({mainMixer_.get(), outputNode_.get()});
    prepared_ = false;
  }
  return mainMixer_;
}

// Without a main mixer the graph renders at 48000.
double AudioEngine::renderRate() const { return mainMixer_ ? mainMixer_->outputFormat_.sampleRate : 48000; }

bool AudioEngine::connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
                          const AudioFormat& format) {
  if (running_.load() || !source || !destination || source->engine_ != this || destination->engine_ != this ||
      source == destination || source == outputNode_) {
    return false;
  }
  if (format.commonFormat != AudioCommonFormat::float32 || format.interleaved || format.channelCount < 1 ||
      format.channelCount > kMaxAudioBuffers || !(format.sampleRate > 0)) {
    return false;
  }
  // Only the mixer-to-output connection may set the graph's rate, and every other connection must
  // match it. So the mixer should be connected to the output at the wanted rate before other nodes
  // are connected.
  const bool definesRate = source == mainMixer_ && destination == outputNode_;
  if (!definesRate && format.sampleRate != renderRate()) return false;
  // One output bus: a new connection replaces the source's old one.
  std::erase_if(connections_, [&](const Connection& c) { return c.source == source.get(); });
  const auto inputs = std::count_if(connections_.begin(), connections_.end(),
                                    [&](const Connection& c) { return c.destination == destination.get(); });
  // For example, a destination with maximumInputs() of 1 refuses a second, different source.
  if (static_cast<std::uint32_t>(inputs) >= destination->maximumInputs()) return false;
  // A source has one output bus, so its format is stored on the source.
  source->outputFormat_ = format;
  connections_.push_back({source.get(), destination.get()});
  prepared_ = false;
  return true;
}

void AudioEngine::prepare() { ensurePrepared(); }

bool AudioEngine::ensurePrepared() {
  if (prepared_) return true;
  // Signal order: every node after the nodes it pulls from, from the output backwards.
  std::vector<AudioNode*> order;
  std::set<AudioNode*> visiting, done;
  std::function<void(AudioNode*)> visit = [&](AudioNode* node) {
    // A node reached again while it is still being visited is skipped, which drops the edge that
    // closes a cycle. Nodes with no path to the output are never visited and never rendered.
    if (done.count(node) || visiting.count(node)) return;  // a cycle is cut where it closes
    visiting.insert(node);
    for (const auto& c : connections_) {
      if (c.destination == node) visit(c.source);
    }
    visiting.erase(node);
    done.insert(node);
    // Post-order puts every source before the node it feeds, and the output node last, so
    // plan_.back() is the output step.
    order.push_back(node);
  };
  visit(outputNode_.get());

  plan_.clear();
  // Reserving keeps plan_ from reallocating while later steps copy earlier steps' buffer lists.
  plan_.reserve(order.size());
  for (AudioNode* node : order) {
    Step step;
    step.node = node;
    AudioFormat format = node->outputFormat_;
    for (const auto& c : connections_) {
      if (c.destination != node) continue;
      // Inputs are stored as indices of earlier steps, so a source dropped by cycle cutting is
      // simply not found.
      for (std::size_t i = 0; i < plan_.size(); ++i) {
        if (plan_[i].node == c.source) step.inputs.push_back(i);
      }
      // The output step takes its channel count from the node that feeds it. Mapping to the
      // device's channels happens later, in copyMapped.
      if (node == outputNode_.get()) format = c.source->outputFormat_;
    }
    const std::uint32_t channels = std::clamp<std::uint32_t>(format.channelCount, 1, kMaxAudioBuffers);
    // A node with one input of equal channel count processes that input's buffers directly, with
    // no copy. The input's samples are overwritten, which is why renderGraph calls each tap right
    // after its own node renders.
    if (step.inputs.size() == 1 && plan_[step.inputs[0]].list.numberBuffers == channels) {
      step.inPlace = true;
      step.list = plan_[step.inputs[0]].list;
    } else {
      // Each channel gets maximumFrames_ floats, and the byte size is 4 per sample.
      step.storage.assign(static_cast<std::size_t>(channels) * maximumFrames_, 0.0f);
      step.list.numberBuffers = channels;
      for (std::uint32_t c = 0; c < channels; ++c) {
        step.list.buffers[c] =
            AudioBuffer{1, maximumFrames_ * 4u, step.storage.data() + static_cast<std::size_t>(c) * maximumFrames_};
      }
    }
    node->prepare(format, maximumFrames_);
    plan_.push_back(std::move(step));
  }
  prepared_ = true;
  return true;
}

const rt::DispatchQueue& AudioEngine::tapQueue() {
  if (!tapQueue_) tapQueue_.emplace("orvella.audiotap", rt::QoS::userInteractive);
  return *tapQueue_;
}

// Retired taps are kept alive until stop() clears the list after IO has ended.
void AudioEngine::retire(std::shared_ptr<AudioTap> tap) { retiredTaps_.push_back(std::move(tap)); }

AudioObjectID AudioEngine::resolvedOutputDevice() const {
  // An output device chosen on the output unit wins. Otherwise the system default is used, and if
  // that query fails the ID stays kAudioObjectUnknown.
  if (AudioObjectID chosen = outputNode_->unit_->currentDevice(); chosen != kAudioObjectUnknown) return chosen;
  std::uint32_t id = kAudioObjectUnknown;
  hardware_->getPropertyData(kAudioObjectSystemObject,
                             {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0}, id);
  return id;
}

OSStatus AudioEngine::setOutputDevice(AudioObjectID id) {
  auto device = hardware_->device(id);
  if (!device) return kAudioHardwareBadDeviceError;
  if (device->channelCount(kAudioObjectPropertyScopeOutput) == 0) return kAudioUnitErr_InvalidPropertyValue;
  // While running on a device, IO is restarted on the new device, and a failed restart leaves the
  // engine stopped. When stopped or in manual mode, the device is only checked and nothing here
  // records it.
  if (running_.load() && !manual_) {
    stopIO();
    if (auto error = startIO(id)) {
      tapPump_.stop();
      running_.store(false);
      return error->code;
    }
  }
  return noErr;
}

std::optional<AudioEngineError> AudioEngine::startIO(AudioObjectID id) {
  auto device = hardware_->device(id);
  if (!device) return engineError(kAudioHardwareBadDeviceError, "No output device is available.");
  const std::uint32_t channels = device->channelCount(kAudioObjectPropertyScopeOutput);
  if (channels == 0) return engineError(kAudioUnitErr_InvalidPropertyValue, "The chosen device has no output.");

  // Requires a prepared plan, because the converter works at the output step's channel count.
  const std::uint32_t graphChannels = plan_.back().list.numberBuffers;
  converter_.configure(renderRate(), device->sampleRate(), graphChannels);
  converterRate_ = device->sampleRate();
  // Room for the input the converter may need for the largest device cycle, plus one rendered
  // block, so a full block still fits beside the leftovers.
  const std::uint32_t pendingCapacity = converter_.maximumInputFor(device->maximumFramesPerCycle()) + maximumFrames_;
  pending_.assign(static_cast<std::size_t>(graphChannels) * pendingCapacity, 0.0f);
  pendingFrames_ = 0;
  converted_.assign(static_cast<std::size_t>(graphChannels) * device->maximumFramesPerCycle(), 0.0f);
  sampleTime_ = 0;
  outputNode_->outputFormat_ = AudioFormat::standard(device->sampleRate(), channels);

  AudioDeviceIOProcID ioID = 0;
  const OSStatus status = device->startIO(
      [this](const AudioIOCycle& cycle, const AudioBufferList*, AudioBufferList* output) {
        // The callback ignores device input and renders only when there is an output list.
        if (output) renderToDevice(cycle, *output);
      },
      ioID);
  if (status != noErr) {
    return engineError(status, "The output device could not start (error " + std::to_string(status) + ").");
  }
  // device_ is set only after a successful start, so stopIO does nothing after a failed one.
  device_ = std::move(device);
  ioID_ = ioID;
  return std::nullopt;
}

void AudioEngine::stopIO() {
  if (!device_) return;
  device_->stopIO(ioID_);
  device_.reset();
}

std::optional<AudioEngineError> AudioEngine::start() {
  if (running_.load()) return std::nullopt;
  ensurePrepared();
  tapPump_.start(tapQueue());
  if (manual_) {
    // Manual rendering has no rate converter, so the graph's rate must equal the rendering
    // format's rate.
    if (renderRate() != manualFormat_.sampleRate) {
      return engineError(kAudioUnitErr_FormatNotSupported, "The graph's rate differs from the rendering format's.");
    }
    sampleTime_ = 0;
    running_.store(true);
    return std::nullopt;
  }
  if (auto error = startIO(resolvedOutputDevice())) {
    tapPump_.stop();
    return error;
  }
  running_.store(true);
  return std::nullopt;
}

void AudioEngine::stop() {
  if (!running_.load()) return;
  stopIO();
  tapPump_.stop();
  running_.store(false);
  // Retired taps are released only after IO has stopped, so no device cycle can still reach them.
  retiredTaps_.clear();
}

std::optional<AudioEngineError> AudioEngine::enableManualRenderingMode(ManualRenderingMode, const AudioFormat& format,
                                                                       std::uint32_t maximumFrameCount) {
  // The mode argument is not used; only the format and block size matter.
  if (running_.load()) return engineError(kAudioUnitErr_CannotDoInCurrentContext, "The engine is running.");
  if (maximumFrameCount == 0 || format.commonFormat != AudioCommonFormat::float32 || format.interleaved ||
      format.channelCount < 1 || format.channelCount > kMaxAudioBuffers) {
    return engineError(kAudioUnitErr_FormatNotSupported, "The rendering format is not supported.");
  }
  manual_ = true;
  manualFormat_ = format;
  // The block size sizes every plan buffer, so the plan is marked stale and rebuilt at start.
  maximumFrames_ = maximumFrameCount;
  outputNode_->outputFormat_ = format;
  prepared_ = false;
  return std::nullopt;
}

ManualRenderingStatus AudioEngine::renderOffline(std::uint32_t frames, AudioPCMBuffer& buffer, AudioEngineError* error) {
  auto fail = [&](OSStatus code, std::string reason) {
    if (error) *error = engineError(code, std::move(reason));
    return ManualRenderingStatus::error;
  };
  if (!manual_ || !running_.load()) return fail(kAudioUnitErr_Uninitialized, "The engine is not rendering offline.");
  // Unlike device output, offline rendering does not split a request into blocks, so a request
  // above maximumFrames_ fails.
  if (frames > maximumFrames_ || frames > buffer.frameCapacity()) {
    return fail(kAudioUnitErr_InvalidParameter, "More frames than the engine or the buffer can take.");
  }
  if (buffer.format() != manualFormat_) return fail(kAudioUnitErr_FormatNotSupported, "The buffer's format differs.");
  const AudioBufferList& out = renderGraph(frames, 0);
  copyMapped(out, *buffer.mutableAudioBufferList(), 0, frames);
  buffer.setFrameLength(frames);
  return ManualRenderingStatus::success;
}

const AudioBufferList& AudioEngine::renderGraph(std::uint32_t frames, std::uint64_t hostTime) {
  // The timestamp carries the sample time at the start of this block, which advances after all
  // steps have run.
  const AudioTimeStamp when{sampleTime_, hostTime};
  for (Step& step : plan_) {
    AudioBufferList& io = step.list;
    for (std::uint32_t b = 0; b < io.numberBuffers; ++b) io.buffers[b].dataByteSize = frames * 4u;
    // Source nodes start each block from silence.
    if (step.inputs.empty()) {
      for (std::uint32_t b = 0; b < io.numberBuffers; ++b) std::memset(io.buffers[b].data, 0, frames * sizeof(float));
    }
    // The first input is copied and the rest are added, so inputs sum: 0.2 and 0.3 give 0.5. An
    // in-place step skips this, because its buffers already hold its input.
    for (std::size_t k = 0; k < step.inputs.size() && !step.inPlace; ++k) {
      const AudioBufferList& in = plan_[step.inputs[k]].list;
      for (std::uint32_t b = 0; b < io.numberBuffers; ++b) {
        const auto* src = static_cast<const float*>(in.buffers[std::min(b, in.numberBuffers - 1)].data);
        auto* dst = static_cast<float*>(io.buffers[b].data);
        if (k == 0) {
          std::memcpy(dst, src, frames * sizeof(float));
        } else {
          for (std::uint32_t i = 0; i < frames; ++i) dst[i] += src[i];
        }
      }
    }
    step.node->renderInPlace(io, frames, when);
    // Each tap sees the node's output before any later node can overwrite it in place.
    if (AudioTap* tap = step.node->renderTap_.load(std::memory_order_acquire)) tap->write(io, frames, when);
  }
  sampleTime_ += frames;
  return plan_.back().list;
}

void AudioEngine::renderToDevice(const AudioIOCycle& cycle, AudioBufferList& output) {
  // The exchange takes any requested stall and clears it, so each request delays one device cycle.
  if (const std::int64_t stall = stall_.exchange(0, std::memory_order_relaxed); stall > 0) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(stall));
  }
  const std::uint32_t frames = cycle.frameCount;
  const std::uint32_t channels = plan_.back().list.numberBuffers;
  // The converter is reset and leftover frames at the old rate are dropped.
  if (cycle.sampleRate != converterRate_) {  // the device changed its rate
    converter_.configure(renderRate(), cycle.sampleRate, channels);
    converterRate_ = cycle.sampleRate;
    pendingFrames_ = 0;
  }
  // At equal rates the cycle is rendered in blocks: with maximumFrames_ 512 and 1200 frames,
  // blocks of 512, 512 and 176.
  if (converter_.passesThrough()) {
    for (std::uint32_t done = 0; done < frames;) {
      const std::uint32_t n = std::min(maximumFrames_, frames - done);
      copyMapped(renderGraph(n, static_cast<std::uint64_t>(cycle.hostTime.time_since_epoch().count())), output, done, n);
      done += n;
    }
    return;
  }
  // Another rate: the converter takes rendered frames from `pending_` and writes the device's
  // frames; the graph renders more whenever the pending frames run out.
  const std::size_t capacity = pending_.size() / channels;
  const std::size_t convertedCapacity = converted_.size() / channels;
  const float* sources[kMaxAudioBuffers];
  float* targets[kMaxAudioBuffers];
  std::uint32_t produced = 0;
  // Output is also bounded by the scratch space sized from the device's largest cycle.
  while (produced < frames && produced < convertedCapacity) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      sources[c] = pending_.data() + c * capacity;
      targets[c] = converted_.data() + c * convertedCapacity + produced;
    }
    std::uint32_t used = 0;
    // The converter reports in `used` how many pending frames it consumed.
    produced += converter_.process(sources, pendingFrames_, targets,
                                   std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(convertedCapacity)) - produced,
                                   used);
    if (used > 0) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        float* p = pending_.data() + c * capacity;
        // Unconsumed frames move to the front of each channel, so the next render appends after
        // them.
        std::memmove(p, p + used, (pendingFrames_ - used) * sizeof(float));
      }
      pendingFrames_ -= used;
    }
    if (produced >= frames) break;
    // n is 0 only when the queue is full yet produced nothing, and breaking then avoids an endless
    // loop.
    const std::uint32_t n = std::min(maximumFrames_, static_cast<std::uint32_t>(capacity - pendingFrames_));
    if (n == 0) break;
    const AudioBufferList& rendered =
        renderGraph(n, static_cast<std::uint64_t>(cycle.hostTime.time_since_epoch().count()));
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::memcpy(pending_.data() + c * capacity + pendingFrames_, rendered.buffers[c].data, n * sizeof(float));
    }
    pendingFrames_ += n;
  }
  AudioBufferList converted;
  converted.numberBuffers = channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    converted.buffers[c] = AudioBuffer{1, produced * 4u, converted_.data() + c * convertedCapacity};
  }
  // Only the produced frames are copied, so any later frames of the device buffer are left as they
  // were.
  copyMapped(converted, output, 0, produced);
}

}  // namespace orvella
