/*
 * A PipeWire source node that drives its own graph from a one-shot timer on the connection's data
 * loop. make builds it and connects it; stream state changes post startGrid or stopGrid to the
 * data thread. Those arm the timer for the end of the next cycle on the spoken-sample grid. Each
 * timer fire triggers a process cycle, and onProcess fills the buffer from the signal at sample_,
 * then advances it. The atomics carry the start time, position area, cycle size and lateness to
 * other threads.
 */
#include "bench/audio_path/BenchMicrophone.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/pipewire/RawAudioFormat.h"

namespace orvella::bench {
namespace {

// The same monotonic clock the timer is armed on in absolute mode, so timer deadlines and
// spokenAtNs agree.
std::int64_t clockNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The timer and the realtime process callback both run on this loop.
pw_loop* dataLoopOf(const pipewire::PipeWireConnection& c) {
  return pw_data_loop_get_loop(pw_context_get_data_loop(c.context()));
}

}  // namespace

std::unique_ptr<BenchMicrophone> BenchMicrophone::make(std::shared_ptr<pipewire::PipeWireConnection> connection,
                                                       std::string name, Signal signal, std::string* error) {
  // Built with new because the constructor is private; if connect fails, the unique_ptr's
  // destructor tears down whatever was made.
  std::unique_ptr<BenchMicrophone> mic(new BenchMicrophone(std::move(connection), std::move(name), signal));
  if (!mic->connect(error)) return nullptr;
  return mic;
}

BenchMicrophone::BenchMicrophone(std::shared_ptr<pipewire::PipeWireConnection> connection, std::string name,
                                 Signal signal)
    : connection_(std::move(connection)), name_(std::move(name)), signal_(signal) {}

// Clears streaming first, then destroys the timer on the data thread so it cannot fire
// mid-teardown. The listener is removed before the stream is destroyed, under the loop lock.
BenchMicrophone::~BenchMicrophone() {
  streaming_.store(false);
  connection_->invokeOnDataThread([this] {
    if (timer_) pw_loop_destroy_source(dataLoopOf(*connection_), timer_);
    timer_ = nullptr;
  });
  pipewire::PipeWireConnection::Lock lock(*connection_);
  if (stream_) {
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
  }
}

bool BenchMicrophone::connect(std::string* error) {
  connection_->invokeOnDataThread(
      [this] { timer_ = pw_loop_add_timer(dataLoopOf(*connection_), &BenchMicrophone::onTimer, this); });
  // connect reads timer_ straight after the invoke, relying on it having run there.
  if (!timer_) {
    if (error) *error = "no timer";
    return false;
  }
  pipewire::PipeWireConnection::Lock lock(*connection_);
  pw_properties* props =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, "Audio/Source",
                        PW_KEY_NODE_NAME, name_.c_str(), PW_KEY_NODE_DESCRIPTION, name_.c_str(), nullptr);
  // If this or the connect below fails, stream_ is left for the destructor to destroy.
  stream_ = pw_stream_new(connection_->core(), name_.c_str(), props);
  if (!stream_) {
    if (error) *error = "no stream";
    return false;
  }
  // One static event table shared by every instance; this is passed as the callbacks' data.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &BenchMicrophone::onStateChanged;
    e.io_changed = &BenchMicrophone::onIOChanged;
    e.process = &BenchMicrophone::onProcess;
    return e;
  }();
  pw_stream_add_listener(stream_, &listener_, &events, this);
  std::uint8_t podBuffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  const spa_pod* params[] = {
      pipewire::buildRawAudioFormat(builder, SPA_AUDIO_FORMAT_F32, std::uint32_t(kRate), kChannels)};
  // Driver makes this node the graph's clock, map-buffers lets onProcess write d.data directly,
  // and rt-process runs it on the data thread.
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
    if (error) *error = "cannot connect the stream";
    return false;
  }
  return true;
}

std::int64_t BenchMicrophone::spokenAtNs(std::int64_t sample) const {
  const std::int64_t start = start_.load();
  if (start == 0) return 0;
  // For example, sample 48000 maps to start plus one second.
  return start + std::int64_t(double(sample) * 1e9 / kRate);
}

void BenchMicrophone::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto* self = static_cast<BenchMicrophone*>(data);
  const bool streaming = state == PW_STREAM_STATE_STREAMING;
  // Repeated reports of the same state are ignored; the grid is changed on the data thread because
  // running_ and sample_ belong to it.
  if (self->streaming_.exchange(streaming) == streaming) return;
  self->connection_->postToDataThread(streaming ? &BenchMicrophone::startGrid : &BenchMicrophone::stopGrid, self);
}

void BenchMicrophone::onIOChanged(void* data, std::uint32_t id, void* area, std::uint32_t) {
  if (id == SPA_IO_Position) static_cast<BenchMicrophone*>(data)->position_.store(static_cast<spa_io_position*>(area));
}

std::uint32_t BenchMicrophone::quantum() const {
  const spa_io_position* p = position_.load();
  const auto duration = p ? std::uint32_t(p->clock.duration) : 0u;
  // Falls back to 1024 frames until the graph reports a position area or when its duration is
  // zero.
  return duration > 0 ? duration : 1024u;
}

void BenchMicrophone::arm(std::int64_t atNs) {
  if (!timer_) return;
  timespec value{time_t(atNs / 1'000'000'000), long(atNs % 1'000'000'000)};
  // A zero value disarms the timer; the zero interval makes it one-shot, so every fire re-arms it.
  if (atNs == 0) value = timespec{0, 0};
  timespec interval{0, 0};
  pw_loop_update_timer(dataLoopOf(*connection_), timer_, &value, &interval, true);
}

void BenchMicrophone::startGrid(void* data) {
  auto* self = static_cast<BenchMicrophone*>(data);
  // The stream may have stopped between the post and this call.
  if (self->running_ || !self->streaming_.load()) return;
  self->running_ = true;
  // Sample numbers go on across pauses (the microphone keeps its clock): the grid restarts at the
  // present only for the first reader.
  if (self->start_.load() == 0) self->start_.store(clockNs());
  const std::int64_t now = clockNs();
  const auto spoken = std::int64_t(double(now - self->start_.load()) * kRate / 1e9);
  // After a pause, sample_ jumps to the present. Paused at sample 48000 and resumed at 2 s, it
  // becomes 96000, and the timer is set for sample 97024 with a 1024-frame quantum.
  self->sample_ = std::max(self->sample_, spoken);
  self->arm(self->spokenAtNs(self->sample_ + self->quantum()));
}

void BenchMicrophone::stopGrid(void* data) {
  auto* self = static_cast<BenchMicrophone*>(data);
  self->running_ = false;
  self->arm(0);
}

void BenchMicrophone::onTimer(void* data, std::uint64_t) {
  auto* self = static_cast<BenchMicrophone*>(data);
  // A fire may already be queued when stopGrid runs.
  if (!self->running_) return;
  const std::int64_t due = self->spokenAtNs(self->sample_ + self->quantum());
  const std::int64_t late = clockNs() - due;
  // Only the largest lateness is kept; deadlines stay on the grid, so a late wake does not shift
  // later ones.
  if (late > self->latestWake_.load(std::memory_order_relaxed)) self->latestWake_.store(late, std::memory_order_relaxed);
  if (pw_stream_is_driving(self->stream_)) pw_stream_trigger_process(self->stream_);
  self->arm(self->spokenAtNs(self->sample_ + self->quantum()));
}

void BenchMicrophone::onProcess(void* data) {
  auto* self = static_cast<BenchMicrophone*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
  if (!buffer) return;
  spa_data& d = buffer->buffer->datas[0];
  const std::uint32_t stride = kChannels * sizeof(float);
  // Stride is 8 bytes for two float channels, so a 8192-byte buffer caps a cycle at 1024 frames.
  // An unmapped buffer is queued with zero frames.
  std::uint32_t frames = buffer->requested ? std::uint32_t(buffer->requested) : self->quantum();
  frames = d.data ? std::min(frames, d.maxsize / stride) : 0;
  auto* out = static_cast<float*>(d.data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float x = self->signal_(self->sample_ + i);
    // The same sample goes to both interleaved channels.
    for (std::uint32_t c = 0; c < kChannels; ++c) out[i * kChannels + c] = x;
  }
  self->sample_ += frames;
  self->cycleFrames_.store(frames, std::memory_order_relaxed);
  if (d.chunk) {
    d.chunk->offset = 0;
    d.chunk->stride = std::int32_t(stride);
    d.chunk->size = frames * stride;
  }
  pw_stream_queue_buffer(self->stream_, buffer);
}

}  // namespace orvella::bench
