#include "platform/audioserver/HostedDeviceNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audioserver/RuntimeSystemBackend.h"
#include "platform/pipewire/RawAudioFormat.h"

namespace orvella::audioserver {

using namespace hal;

namespace {

constexpr std::uint32_t kDefaultQuantum = 1024;
// A grid further than this many quanta off the driver's time line restarts at the present (an
// overload); a followed graph's cycles are placed by CycleFollower.
constexpr std::int64_t kMaxOffQuanta = CycleFollower::kMaxOffQuanta;
// Timer firings a sink's grid point waits for the cycle before it at most.
constexpr std::int64_t kMostWaits = 2;

timespec timespecOf(std::uint64_t nanoseconds) {
  return timespec{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

}  // namespace

std::unique_ptr<HostedDeviceNode> HostedDeviceNode::make(std::shared_ptr<pipewire::PipeWireConnection> connection,
                                                         std::shared_ptr<AudioServerHost> host, AudioObjectID device,
                                                         Description description, std::string* error) {
  std::unique_ptr<HostedDeviceNode> node(
      new HostedDeviceNode(std::move(connection), std::move(host), device, std::move(description)));
  if (!node->connect(error)) return nullptr;
  return node;
}

HostedDeviceNode::HostedDeviceNode(std::shared_ptr<pipewire::PipeWireConnection> connection,
                                   std::shared_ptr<AudioServerHost> host, AudioObjectID device, Description description)
    : connection_(std::move(connection)), host_(std::move(host)), description_(std::move(description)), device_(device) {}

HostedDeviceNode::~HostedDeviceNode() {
  {
    pipewire::PipeWireConnection::Lock lock(*connection_);
    closing_ = true;  // no state change starts anything from now on
    stopStreaming();
  }
  // After the grid's stop that stopStreaming() posted.
  connection_->invokeOnDataThread([this] {
    if (timer_) pw_loop_destroy_source(dataLoop(), timer_);
    timer_ = nullptr;
  });
  pipewire::PipeWireConnection::Lock lock(*connection_);
  if (stream_) {
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);  // waits until the data thread no longer runs it
  }
}

pw_loop* HostedDeviceNode::dataLoop() const {
  return pw_data_loop_get_loop(pw_context_get_data_loop(connection_->context()));
}

bool HostedDeviceNode::connect(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The timer belongs to the data thread, which drives the graph at real-time priority.
  connection_->invokeOnDataThread([this] { timer_ = pw_loop_add_timer(dataLoop(), &HostedDeviceNode::onTimer, this); });
  if (!timer_) return fail("cannot make the cycle timer of " + description_.uid);
  pipewire::PipeWireConnection::Lock lock(*connection_);
  const bool source = description_.input;
  const char* mediaClass = source ? "Audio/Source" : description_.hidden ? "Audio/Sink/Internal" : "Audio/Sink";
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, source ? "Capture" : "Playback", PW_KEY_MEDIA_CLASS,
      mediaClass, PW_KEY_NODE_NAME, description_.uid.c_str(), PW_KEY_NODE_DESCRIPTION, description_.name.c_str(),
      PW_KEY_NODE_NICK, description_.name.c_str(), nullptr);
  stream_ = pw_stream_new(connection_->core(), description_.name.c_str(), props);
  if (!stream_) return fail("cannot make the PipeWire stream of " + description_.uid);
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &HostedDeviceNode::onStateChanged;
    e.io_changed = &HostedDeviceNode::onIOChanged;
    e.process = &HostedDeviceNode::onProcess;
    return e;
  }();
  pw_stream_add_listener(stream_, &listener_, &events, this);

  std::uint8_t podBuffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  // Interleaved, as the driver's streams are.
  const spa_pod* params[] = {pipewire::buildRawAudioFormat(
      builder, SPA_AUDIO_FORMAT_F32, static_cast<std::uint32_t>(description_.sampleRate), description_.channels)};
  // A driver: the device's clock schedules the graph (a follower would run on whatever driver the
  // graph finds, a camera's 30 Hz included).
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  const int result =
      pw_stream_connect(stream_, source ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
  if (result < 0) return fail("cannot connect the PipeWire stream of " + description_.uid + ": " + std::strerror(-result));
  return true;
}

void HostedDeviceNode::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto* self = static_cast<HostedDeviceNode*>(data);
  if (state == PW_STREAM_STATE_STREAMING) {
    self->startStreaming();
  } else {
    self->stopStreaming();
  }
}

void HostedDeviceNode::onIOChanged(void* data, std::uint32_t id, void* area, std::uint32_t) {
  if (id == SPA_IO_Position) static_cast<HostedDeviceNode*>(data)->position_.store(static_cast<spa_io_position*>(area));
}

std::uint32_t HostedDeviceNode::quantum() const {
  const spa_io_position* position = position_.load();
  const auto duration = position ? static_cast<std::uint32_t>(position->clock.duration) : 0u;
  return duration > 0 ? duration : kDefaultQuantum;
}

void HostedDeviceNode::serve(AudioObjectID device) {
  pipewire::PipeWireConnection::Lock lock(*connection_);
  if (device_.load() == device) return;
  stopStreaming();
  device_.store(device);
  if (pw_stream_get_state(stream_, nullptr) == PW_STREAM_STATE_STREAMING) startStreaming();
}

void HostedDeviceNode::startStreaming() {
  if (streaming_.load() || closing_) return;
  if (host_->startIO(device_.load(), [this](const DeviceIOCycle& cycle) { transfer(cycle); }, clientID_) !=
      kAudioHardwareNoError) {
    return;
  }
  streaming_.store(true);
  connection_->postToDataThread(&HostedDeviceNode::startGrid, this);
}

void HostedDeviceNode::stopStreaming() {
  if (!streaming_.load()) return;
  streaming_.store(false);
  connection_->postToDataThread(&HostedDeviceNode::stopGrid, this);
  host_->stopIO(device_.load(), clientID_);  // refused when the host withdrew the device
}

void HostedDeviceNode::startGrid(void* data) {
  auto* self = static_cast<HostedDeviceNode*>(data);
  if (!self->streaming_.load()) return;
  // The first grid point after now, on the device's time line as its first start anchored it.
  const std::int64_t n = self->quantum();
  const double now = self->host_->currentSampleTime(self->device_.load()).value_or(0);
  self->grid_ = (static_cast<std::int64_t>(std::floor(now / double(n))) + 1) * n;
  self->timerCycles_.restart();
  self->cycleOpen_ = false;
  self->waited_ = 0;
  self->armTimerFor(self->grid_);
}

void HostedDeviceNode::stopGrid(void* data) { static_cast<HostedDeviceNode*>(data)->armTimer(0); }

void HostedDeviceNode::armTimer(std::uint64_t hostTime) {
  if (!timer_) return;
  timespec value = timespecOf(hostTime);  // zero disarms
  if (hostTime != 0 && value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;
  timespec interval{0, 0};
  pw_loop_update_timer(dataLoop(), timer_, &value, &interval, true);
}

void HostedDeviceNode::armTimerFor(std::int64_t gridSample) {
  if (auto wake = host_->hostTimeAt(device_.load(), double(gridSample))) {
    armTimer(*wake);
  } else {
    // The device was withdrawn (its driver is being reloaded): wait a quantum, never spin.
    armTimer(RuntimeSystemBackend::hostTimeNow() +
             static_cast<std::uint64_t>(double(quantum()) * 1e9 / description_.sampleRate));
  }
}

void HostedDeviceNode::onTimer(void* data, std::uint64_t) {
  auto* self = static_cast<HostedDeviceNode*>(data);
  if (!self->streaming_.load()) return;
  const std::int64_t n = self->quantum();
  if (pw_stream_is_driving(self->stream_)) {
    // A sink's cycle ends with its process(), after its followers. While the last grid point's
    // cycle still runs (a follower came late), triggering the next point would fold the two into
    // one cycle and leave a hole of a quantum in the ring; the point waits for it instead (process()
    // fires the timer again), and the cycles come late but whole, each at its own grid point. The
    // wait lasts two cycles at most: what a point's cycle writes still reaches the microphone that
    // late (the loopback keeps a cycle and a safety offset each way), and a cycle that ends without
    // data (no process() follows it) costs no more than that.
    if (!self->description_.input && self->cycleOpen_ && self->waited_ < kMostWaits) {
      ++self->waited_;
      self->armTimer(RuntimeSystemBackend::hostTimeNow() +
                     static_cast<std::uint64_t>(double(n) * 1e9 / self->description_.sampleRate));
      return;
    }
    self->waited_ = 0;
    self->cycleOpen_ = !self->description_.input;
    self->tickSample_ = self->grid_;
    pw_stream_trigger_process(self->stream_);  // runs the graph's cycle here, on this thread
  }
  self->grid_ += n;
  const auto device = self->device_.load();
  const auto wake = self->host_->hostTimeAt(device, double(self->grid_));
  const std::uint64_t now = RuntimeSystemBackend::hostTimeNow();
  const auto late = static_cast<std::uint64_t>(double(kMaxOffQuanta * n) * 1e9 / self->description_.sampleRate);
  if (wake && *wake + late < now) {
    const double current = self->host_->currentSampleTime(device).value_or(0);
    self->grid_ = (static_cast<std::int64_t>(std::floor(current / double(n))) + 1) * n;
  }
  self->armTimerFor(self->grid_);
}

void HostedDeviceNode::onProcess(void* data) { static_cast<HostedDeviceNode*>(data)->process(); }

void HostedDeviceNode::process() {
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
  if (!buffer) return;
  spa_data& d = buffer->buffer->datas[0];
  const std::uint32_t channels = std::max<std::uint32_t>(description_.channels, 1);
  const std::uint32_t stride = channels * sizeof(float);
  std::uint32_t frames = 0;
  std::uint8_t* base = static_cast<std::uint8_t*>(d.data);
  if (base && d.chunk) {
    if (description_.input) {
      frames = buffer->requested ? static_cast<std::uint32_t>(buffer->requested) : quantum();
      frames = std::min(frames, d.maxsize / stride);
    } else {
      const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
      base += offset;
      frames = std::min(d.chunk->size, d.maxsize - offset) / stride;
    }
  }
  if (frames > 0) {
    // The grid point of this cycle: the timer's while driving, else the followed graph's cycles in
    // a row, kept near the driver's time line.
    const std::int64_t sample =
        pw_stream_is_driving(stream_)
            ? timerCycles_.place(tickSample_, followNext_, frames)
            : follower_.place(followNext_, host_->currentSampleTime(device_.load()).value_or(0), frames);
    const std::uint32_t most = host_->ioBufferFrameSize();
    for (std::uint32_t done = 0; done < frames;) {
      bufferFrames_ = std::min(most, frames - done);
      buffer_ = reinterpret_cast<float*>(base + std::size_t(done) * stride);
      if (host_->runCycle(device_.load(), sample + done, bufferFrames_) != kAudioHardwareNoError &&
          description_.input) {
        std::memset(buffer_, 0, std::size_t(bufferFrames_) * stride);
      }
      done += bufferFrames_;
    }
    buffer_ = nullptr;
    followNext_ = sample + frames;
  }
  if (description_.input && d.chunk) {
    d.chunk->offset = 0;
    d.chunk->stride = static_cast<std::int32_t>(stride);
    d.chunk->size = frames * stride;
  }
  pw_stream_queue_buffer(stream_, buffer);
  if (cycleOpen_) {
    cycleOpen_ = false;
    if (waited_ > 0) armTimer(RuntimeSystemBackend::hostTimeNow());  // the grid point that waited, now
  }
}

void HostedDeviceNode::transfer(const DeviceIOCycle& cycle) {
  if (!buffer_) return;
  const std::size_t frames = std::min(cycle.frameCount, bufferFrames_);
  if (cycle.input) {
    std::memcpy(buffer_, cycle.input, frames * cycle.inputChannels * sizeof(float));
  } else if (cycle.output) {
    std::memcpy(cycle.output, buffer_, frames * cycle.outputChannels * sizeof(float));
  }
}

}  // namespace orvella::audioserver
