/*
 * Connects a PipeWire stream to a set of registered I/O procs (clients) for one direction and
 * target. startIO builds a Client and records it in clients_ under the connection lock, creating
 * the stream on first use. It then places the client in the fixed active_ array on the data
 * thread; stopIO reverses these steps and destroys the stream once clients_ is empty. The data
 * thread's process callback runs each active proc in slices, either handing it captured planar
 * float channels or summing its output into the dequeued buffer. active_, activeCount_ and
 * inCycle_ are changed only on the data thread, while clients_ is changed under the loop lock or
 * from tasks posted to the loop.
 */
#include "platform/pipewire/PipeWireAudioStream.h"

#include <algorithm>
#include <cstring>

#include "platform/pipewire/RawAudioFormat.h"

namespace orvella::pipewire {
namespace {

// Frame count for a playback cycle when the buffer requests none and no position area is known.
constexpr std::uint32_t kDefaultQuantum = 1024;

}  // namespace

// Instances must be owned by a shared_ptr because tasks posted from the data thread hold
// weak_from_this().
std::shared_ptr<PipeWireAudioStream> PipeWireAudioStream::make(std::shared_ptr<PipeWireConnection> connection,
                                                               Direction direction, std::string target) {
  return std::make_shared<PipeWireAudioStream>(std::move(connection), direction, std::move(target));
}

PipeWireAudioStream::PipeWireAudioStream(std::shared_ptr<PipeWireConnection> connection, Direction direction,
                                         std::string target)
    : connection_(std::move(connection)), direction_(direction), target_(std::move(target)) {}

// released is declared before the lock, so the lock is dropped before the swapped-out clients and
// their procs are destroyed. With clients_ now empty, destroyStreamIfUnused tears the stream down.
PipeWireAudioStream::~PipeWireAudioStream() {
  std::vector<std::shared_ptr<Client>> released;
  PipeWireConnection::Lock lock(*connection_);
  released.swap(clients_);
  destroyStreamIfUnused();
}

// Returns an illegal-operation error for an empty proc or a full client table, and an unspecified
// error if the stream cannot be created.
OSStatus PipeWireAudioStream::startIO(AudioDeviceIOProc proc, AudioDeviceIOProcID& id) {
  if (!proc) return kAudioHardwareIllegalOperationError;
  auto client = std::make_shared<Client>();
  client->id = nextID_.fetch_add(1);
  client->proc = std::move(proc);
  if (direction_ == Direction::playback) {
    // Each client gets its own planar scratch output; channel c starts c × kMaximumFrames floats
    // into output.
    client->output.assign(std::size_t{kChannels} * kMaximumFrames, 0.0f);
    client->list.numberBuffers = kChannels;
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      client->list.buffers[c] = AudioBuffer{1, 0, client->output.data() + std::size_t{c} * kMaximumFrames};
    }
  }
  if (connection_->inDataThread()) {
    // Inside a callback: the loop lock may be held by a thread that waits for this one.
    if (clientCount_.load() >= kMaximumClients) return kAudioHardwareIllegalOperationError;
    // This reserves the slot so a second in-callback startIO sees it before the posted adopt runs;
    // adopt later stores the real size.
    clientCount_.fetch_add(1);
    id = client->id;
    // Activated at once so the proc can run from the next cycle on. If stopIO runs before the
    // posted task, stopped is set and adopt is skipped.
    activate(client.get());
    connection_->post([weak = weak_from_this(), client] {
      if (auto self = weak.lock(); self && !client->stopped.load()) self->adopt(client);
    });
    return kAudioHardwareNoError;
  }
  PipeWireConnection::Lock lock(*connection_);
  if (clients_.size() >= kMaximumClients) return kAudioHardwareIllegalOperationError;
  // For the first client, adopt also creates and connects the stream.
  if (!adopt(client)) return kAudioHardwareUnspecifiedError;
  id = client->id;  // set before the first callback can run
  // active_ is changed only on the data thread, so it never shifts under a running process().
  connection_->invokeOnDataThread([&] { activate(client.get()); });
  return kAudioHardwareNoError;
}

OSStatus PipeWireAudioStream::stopIO(AudioDeviceIOProcID id) {
  if (connection_->inDataThread()) {
    // Removes the proc from active_ and marks it stopped right away. Dropping it from clients_ and
    // any stream teardown need the loop lock, so they are posted.
    if (!deactivate(id)) return kAudioHardwareIllegalOperationError;
    connection_->post([weak = weak_from_this(), id] {
      if (auto self = weak.lock()) {
        // The proc that stopped itself may still be running its cycle: the client (and the proc)
        // goes only after the data thread has finished it (the data thread never takes the loop
        // lock, so waiting for it here is safe).
        self->connection_->invokeOnDataThread([] {});
        auto client = self->forget(id);
        self->destroyStreamIfUnused();
      }
    });
    return kAudioHardwareNoError;
  }
  std::shared_ptr<Client> client;  // released after the lock
  {
    PipeWireConnection::Lock lock(*connection_);
    // Once the data thread has deactivated the id, forget's result decides the status: an unknown
    // id yields nullptr and an illegal-operation error.
    connection_->invokeOnDataThread([&] { deactivate(id); });
    client = forget(id);
    destroyStreamIfUnused();
  }
  return client ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
}

// Caller holds the loop lock. If the stream cannot be created, the push is undone so clients_
// holds only clients with a live stream.
bool PipeWireAudioStream::adopt(const std::shared_ptr<Client>& client) {
  clients_.push_back(client);
  if (!ensureStream()) {
    clients_.pop_back();
    return false;
  }
  clientCount_.store(clients_.size());
  return true;
}

// Returns the removed client so the caller decides when it is released, for example after the lock
// or after the data thread finishes. Returns nullptr for an unknown id.
std::shared_ptr<PipeWireAudioStream::Client> PipeWireAudioStream::forget(AudioDeviceIOProcID id) {
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c->id == id; });
  if (it == clients_.end()) return nullptr;
  auto client = std::move(*it);
  clients_.erase(it);
  clientCount_.store(clients_.size());
  return client;
}

void PipeWireAudioStream::activate(Client* client) {
  // Skips a client already stopped by an earlier stopIO, and quietly skips when all active_ slots
  // are taken.
  if (client->stopped.load() || activeCount_ >= active_.size()) return;
  active_[activeCount_++] = client;
}

bool PipeWireAudioStream::deactivate(AudioDeviceIOProcID id) {
  for (std::size_t i = 0; i < activeCount_; ++i) {
    Client* c = active_[i];
    if (!c || c->id != id) continue;
    // The stopped flag also cancels a pending adopt or activate for this client.
    c->stopped.store(true);
    if (inCycle_) {
      active_[i] = nullptr;  // the cycle's loop skips it and compacts afterwards
    } else {
      // Outside a cycle the tail shifts down. For example, removing B from [A,B,C] with count 3
      // yields [A,C] with count 2, and slot 2 is cleared.
      std::copy(active_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                active_.begin() + static_cast<std::ptrdiff_t>(activeCount_), active_.begin() + static_cast<std::ptrdiff_t>(i));
      active_[--activeCount_] = nullptr;
    }
    return true;
  }
  return false;
}

// Returns at once if a stream exists. Otherwise it builds the properties, listener and F32P format
// and connects the stream to target_.
bool PipeWireAudioStream::ensureStream() {
  if (stream_.load()) return true;
  const bool capture = direction_ == Direction::capture;
  // Cycles of kCycleFrames in both directions (see the header).
  const std::string latency = std::to_string(kCycleFrames) + "/" + std::to_string(std::uint32_t(kSampleRate));
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, capture ? "Capture" : "Playback", PW_KEY_MEDIA_NAME,
      capture ? "Orvella capture" : "Orvella playback", PW_KEY_TARGET_OBJECT, target_.c_str(),
      PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
  pw_stream* stream = pw_stream_new(connection_->core(), "Orvella", props);
  if (!stream) return false;

  // One events table is shared by every instance; each listener receives its own this as data.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    // The position area is recorded so playback can size a cycle from the graph clock when a
    // buffer requests no frames.
    e.io_changed = [](void* data, std::uint32_t id, void* area, std::uint32_t) {
      if (id == SPA_IO_Position) static_cast<PipeWireAudioStream*>(data)->position_.store(static_cast<spa_io_position*>(area));
    };
    e.process = &PipeWireAudioStream::onProcess;
    return e;
  }();
  sampleTime_ = 0;  // no process runs before the stream is linked
  // Published before connecting so process() finds the stream as soon as the data thread starts
  // calling it.
  stream_.store(stream);
  pw_stream_add_listener(stream, &streamListener_, &events, this);

  std::uint8_t podBuffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  const spa_pod* params[] = {
      buildRawAudioFormat(builder, SPA_AUDIO_FORMAT_F32P, static_cast<std::uint32_t>(kSampleRate), kChannels)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(stream, capture ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
    // Undone completely so a later adopt retries from an empty state.
    spa_hook_remove(&streamListener_);
    stream_.store(nullptr);
    pw_stream_destroy(stream);
    return false;
  }
  return true;
}

// Caller holds the loop lock. Nothing happens while any client remains.
void PipeWireAudioStream::destroyStreamIfUnused() {
  pw_stream* stream = stream_.load();
  if (!clients_.empty() || !stream) return;
  spa_hook_remove(&streamListener_);
  pw_stream_destroy(stream);  // waits until the data thread no longer runs it
  stream_.store(nullptr);
  // The position area belonged to the destroyed stream.
  position_.store(nullptr);
}

void PipeWireAudioStream::onProcess(void* data) { static_cast<PipeWireAudioStream*>(data)->process(); }

void PipeWireAudioStream::process() {
  pw_stream* stream = stream_.load();
  if (!stream) return;
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
  if (!buffer) return;
  // While inCycle_ is set, a proc that stops itself only nulls its slot, so the loops over active_
  // keep valid indices.
  inCycle_ = true;
  if (direction_ == Direction::capture) {
    processCapture(*buffer);
  } else {
    processPlayback(*buffer);
  }
  inCycle_ = false;
  // Clients that stopped during the cycle leave their slots empty.
  activeCount_ = static_cast<std::size_t>(
      std::remove(active_.begin(), active_.begin() + static_cast<std::ptrdiff_t>(activeCount_), nullptr) - active_.begin());
  // Afterwards the null slots are compacted away; for example [A,null,C] with count 3 becomes
  // [A,C] with count 2.
  pw_stream_queue_buffer(stream, buffer);
}

// A channel without data or chunk ends the cycle before any proc is called.
void PipeWireAudioStream::processCapture(pw_buffer& buffer) {
  spa_buffer* b = buffer.buffer;
  const std::uint32_t channels = std::min<std::uint32_t>(b->n_datas, kChannels);
  if (channels == 0) return;
  std::uint32_t frames = UINT32_MAX;
  const float* sources[kChannels] = {};
  for (std::uint32_t c = 0; c < channels; ++c) {
    const spa_data& d = b->datas[c];
    if (!d.data || !d.chunk) return;
    // Offset and size are clamped to the mapped area. An offset past maxsize gives size 0, so
    // frames becomes 0 and no proc runs.
    const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
    const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
    frames = std::min<std::uint32_t>(frames, size / sizeof(float));
    sources[c] = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset);
  }
  AudioBufferList input;
  input.numberBuffers = kChannels;
  const rt::TimePoint hostTime = rt::now();
  // Frames are handed out in slices of at most kMaximumFrames. 2.5 × kMaximumFrames frames gives
  // two full slices and one half slice, all sharing one hostTime, while sampleTime_ advances by
  // each slice.
  for (std::uint32_t done = 0; done < frames;) {
    const std::uint32_t n = std::min(kMaximumFrames, frames - done);
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      // A mono buffer feeds both channels.
      input.buffers[c] = AudioBuffer{1, n * 4u, const_cast<float*>(sources[std::min(c, channels - 1)] + done)};
    }
    const AudioIOCycle cycle{sampleTime_, n, kSampleRate, hostTime};
    for (std::size_t i = 0; i < activeCount_; ++i) {
      if (Client* client = active_[i]) client->proc(cycle, &input, nullptr);
    }
    sampleTime_ += n;
    done += n;
  }
}

void PipeWireAudioStream::processPlayback(pw_buffer& buffer) {
  spa_buffer* b = buffer.buffer;
  const std::uint32_t channels = std::min<std::uint32_t>(b->n_datas, kChannels);
  if (channels == 0) return;
  // Frame count comes from the buffer's request, then from the graph clock's duration, then from
  // kDefaultQuantum. It is then clamped to each channel's capacity.
  std::uint32_t frames = static_cast<std::uint32_t>(buffer.requested);
  if (frames == 0) {
    const spa_io_position* position = position_.load();
    frames = position ? static_cast<std::uint32_t>(position->clock.duration) : kDefaultQuantum;
  }
  float* targets[kChannels] = {};
  for (std::uint32_t c = 0; c < channels; ++c) {
    spa_data& d = b->datas[c];
    if (!d.data || !d.chunk) return;
    frames = std::min<std::uint32_t>(frames, d.maxsize / sizeof(float));
    targets[c] = static_cast<float*>(d.data);
  }
  // Cleared first because client outputs are summed into the target.
  for (std::uint32_t c = 0; c < channels; ++c) std::memset(targets[c], 0, frames * sizeof(float));
  const rt::TimePoint hostTime = rt::now();
  for (std::uint32_t done = 0; done < frames;) {
    const std::uint32_t n = std::min(kMaximumFrames, frames - done);
    const AudioIOCycle cycle{sampleTime_, n, kSampleRate, hostTime};
    for (std::size_t i = 0; i < activeCount_; ++i) {
      Client* client = active_[i];
      if (!client) continue;
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        client->list.buffers[c].dataByteSize = n * 4u;
        // Scratch is zeroed each slice, so a proc that writes nothing adds silence.
        std::memset(client->list.buffers[c].data, 0, n * sizeof(float));
      }
      client->proc(cycle, nullptr, &client->list);
      if (active_[i] != client) continue;  // stopped inside its callback: its output is dropped
      // Only the stream's channels are mixed; with a single buffer, the client's channel 1 is
      // discarded.
      for (std::uint32_t c = 0; c < channels; ++c) {
        const float* source = static_cast<const float*>(client->list.buffers[c].data);
        float* target = targets[c] + done;
        for (std::uint32_t k = 0; k < n; ++k) target[k] += source[k];
      }
    }
    sampleTime_ += n;
    done += n;
  }
  // Each chunk reports frames × sizeof(float) bytes from offset 0, with one float per frame.
  for (std::uint32_t c = 0; c < channels; ++c) {
    spa_chunk* chunk = b->datas[c].chunk;
    chunk->offset = 0;
    chunk->stride = sizeof(float);
    chunk->size = frames * sizeof(float);
  }
}

}  // namespace orvella::pipewire
