/*
 * Implements the sink connection. send() takes only lock_, wraps the frame and enqueues it.
 * Connecting, the liveness check and stopping a dropped stream are posted to worker_ through the
 * gate. A frame that finds no queue requests a connection and is dropped; only one request is
 * pending at a time, and none within 2 s of a failed try. connect() makes its requests without the
 * lock and commits the result under lock_. Five seconds after a connection or check, a frame posts
 * checkLiveness(), which reconnects at once when the device's UID no longer matches.
 * connectionChanged_ fires only when connected_ actually flips.
 */
#include "app/video/VirtualCameraSinkConnection.h"

#include "app/shell/DebugLog.h"

namespace orvella {
namespace {

// Every sample is stamped with this fixed duration, whatever the real frame rate.
constexpr MediaTime kFrameDuration{1, 30};

std::string describe(const std::vector<std::string>& uids) {
  std::string s = "[";
  // Quotes each UID and separates them with a comma and space: {a, b} gives ["a", "b"], and an
  // empty list gives [].
  for (std::size_t i = 0; i < uids.size(); ++i) s += (i ? ", \"" : "\"") + uids[i] + "\"";
  return s + "]";
}

}  // namespace

VirtualCameraSinkConnection::VirtualCameraSinkConnection(std::shared_ptr<MediaIOSystem> system)
    : system_(std::move(system)) {
  // Posted tasks reach this object only through the gate, so the gate is pointed here before any
  // task can be posted.
  gate_->sink = this;
}

VirtualCameraSinkConnection::~VirtualCameraSinkConnection() {
  // Taking the gate's mutex waits for a task already running on worker_; once sink is null, later
  // tasks do nothing.
  std::lock_guard gate(gate_->mutex);
  gate_->sink = nullptr;
}

void VirtualCameraSinkConnection::setConnectionChanged(std::function<void(bool)> callback) {
  std::lock_guard lock(lock_);
  connectionChanged_ = std::move(callback);
}

std::optional<std::string> VirtualCameraSinkConnection::matchedDeviceUID() const {
  std::lock_guard lock(lock_);
  return matchedDeviceUID_;
}

bool VirtualCameraSinkConnection::isConnected() const {
  std::lock_guard lock(lock_);
  return queue_ != nullptr;
}

std::int64_t VirtualCameraSinkConnection::connectAttempts() const {
  std::lock_guard lock(lock_);
  return connectAttempts_;
}

void VirtualCameraSinkConnection::post(void (VirtualCameraSinkConnection::*task)()) {
  // The task holds the gate's shared_ptr rather than this, so it stays valid after destruction.
  // The gate mutex serialises tasks with the destructor.
  worker_.async([gate = gate_, task] {
    std::lock_guard lock(gate->mutex);
    if (gate->sink) (gate->sink->*task)();
  });
}

void VirtualCameraSinkConnection::send(const PixelBufferRef& buffer, MediaTime presentationTime) {
  if (!buffer) return;
  std::lock_guard lock(lock_);
  if (!queue_) {
    requestConnectLocked();
    return;  // no connection yet: the frame is dropped
  }
  // A check is due 5 s after the last connection or check. checkPending_ keeps a single check in
  // flight however many frames arrive meanwhile.
  if (!checkPending_ && lastDeviceCheck_ && rt::secondsBetween(*lastDeviceCheck_, rt::now()) >= kLivenessCheckInterval) {
    checkPending_ = true;
    post(&VirtualCameraSinkConnection::checkLiveness);
  }
  // A full queue drops only this frame; the connection stays.
  if (queue_->count() >= queue_->capacity()) return;  // full: the frame is dropped
  // A size change discards the cached description so a new one is built from this frame, for
  // example 64x48 followed by 1280x720.
  if (formatDescription_ &&
      (formatDescription_->width != buffer->width() || formatDescription_->height != buffer->height())) {
    formatDescription_.reset();
  }
  if (!formatDescription_) formatDescription_ = VideoFormatDescription::forImageBuffer(*buffer);
  if (!formatDescription_) return;
  auto sample = createSampleBufferForImageBuffer(
      buffer, *formatDescription_, SampleTiming{kFrameDuration, presentationTime, MediaTime::invalid()});
  if (!sample) return;
  // A refused enqueue drops the connection and requests a new one in the same call, which the 2 s
  // window after a failed try may still hold back.
  if (queue_->enqueue(*sample) != kMediaIONoError) {
    invalidateLocked();
    requestConnectLocked();  // at once, as a frame finding no connection would
  }
}

void VirtualCameraSinkConnection::requestConnectLocked() {
  if (connectPending_) return;
  // After a failed try at 10.0 s, requests are ignored until 12.0 s.
  if (lastFailedDiscovery_ && rt::secondsBetween(*lastFailedDiscovery_, rt::now()) < kDiscoveryRetryInterval) return;
  connectPending_ = true;
  post(&VirtualCameraSinkConnection::connect);
}

void VirtualCameraSinkConnection::connect() {
  // The requests, with no lock held: a hung extension holds up this queue only.
  std::string failure;
  std::shared_ptr<MediaIOBufferQueue> queue;
  // discover() reads only the const target list and takes no lock, so it may block on the
  // extension without stalling send().
  const auto found = discover();
  std::optional<MediaIOObjectID> stream;
  if (!found) {
    failure = "virtual camera sink device not found (uids " + describe(targetDeviceUIDs_) + ")";
  } else if (!(stream = findSinkStream(found->device, found->uid))) {
    failure = "device " + std::to_string(found->device) + " found but no sink stream";
  } else if (std::int32_t status = system_->copyBufferQueue(*stream, nullptr, queue); status != kMediaIONoError || !queue) {
    failure = "CMIOStreamCopyBufferQueue failed status=" + std::to_string(status);
  } else if (std::int32_t started = system_->startStream(found->device, *stream); started != kMediaIONoError) {
    // Releases the queue when the start fails, so a stream that never started is never committed.
    queue.reset();
    failure = "CMIODeviceStartStream failed status=" + std::to_string(started);
  }

  std::lock_guard lock(lock_);
  connectPending_ = false;
  const rt::TimePoint now = rt::now();
  // The UID is kept even when a later step fails, so matchedDeviceUID() reports what discovery
  // found.
  if (found) matchedDeviceUID_ = found->uid;
  if (!failure.empty()) {
    logAttemptLocked(failure);
    // Any failure, not only a missing device, opens the 2 s retry window.
    lastFailedDiscovery_ = now;
    if (connected_) {
      connected_ = false;
      if (connectionChanged_) connectionChanged_(false);
    }
    return;
  }
  // Success resets lastDeviceCheck_, so the first liveness check comes due 5 s after connecting.
  deviceID_ = found->device;
  streamID_ = *stream;
  queue_ = std::move(queue);
  formatDescription_.reset();
  lastDeviceCheck_ = now;
  DebugLog::log("vcam sink: CONNECTED (device " + std::to_string(deviceID_) + ", stream " + std::to_string(streamID_) + ")");
  if (!connected_) {
    connected_ = true;
    if (connectionChanged_) connectionChanged_(true);
  }
}

void VirtualCameraSinkConnection::checkLiveness() {
  MediaIOObjectID device = 0;
  std::optional<std::string> matched;
  {
    std::lock_guard lock(lock_);
    checkPending_ = false;
    lastDeviceCheck_ = rt::now();
    device = deviceID_;
    matched = matchedDeviceUID_;
  }
  // Nothing to check while unconnected. A device counts as alive only while its UID still equals
  // the matched one, which a vanished device with no UID fails.
  if (device == 0 || uid(device) == matched) return;
  {
    std::lock_guard lock(lock_);
    if (deviceID_ != device) return;  // dropped or replaced meanwhile
    invalidateLocked();
  }
  // This already runs on worker_ and calls connect() directly, so neither connectPending_ nor the
  // retry window applies.
  connect();  // straight away: the device is gone, not failing
}

void VirtualCameraSinkConnection::invalidateLocked() {
  // The ids are copied into the task because they are cleared just below.
  if (queue_ && deviceID_ != 0) {
    // Stopped off the frame path: the request may wait for the extension.
    worker_.async([system = system_, device = deviceID_, stream = streamID_] { system->stopStream(device, stream); });
  }
  queue_.reset();
  deviceID_ = 0;
  streamID_ = 0;
  formatDescription_.reset();
  if (connected_) {
    connected_ = false;
    if (connectionChanged_) connectionChanged_(false);
  }
}

void VirtualCameraSinkConnection::logAttemptLocked(const std::string& message) {
  ++connectAttempts_;
  // Attempts 1 to 6 are logged, then only every 100th: 100, 200, and so on.
  if (connectAttempts_ <= 6 || connectAttempts_ % 100 == 0) {
    DebugLog::log("vcam sink [" + std::to_string(connectAttempts_) + "]: " + message);
  }
}

std::optional<MediaIOObjectID> VirtualCameraSinkConnection::findDevice() {
  // Only records the match; deviceID_ and the connection are left untouched.
  auto found = discover();
  if (!found) return std::nullopt;
  std::lock_guard lock(lock_);
  matchedDeviceUID_ = found->uid;
  return found->device;
}

std::optional<VirtualCameraSinkConnection::Found> VirtualCameraSinkConnection::discover() {
  const auto devices = allDevices();
  // Target order beats device order: the feeder is chosen even when the camera device is listed
  // first.
  for (const auto& target : targetDeviceUIDs_) {
    for (MediaIOObjectID device : devices) {
      if (device == 0) continue;
      if (uid(device) == target) return Found{device, target};
    }
  }
  return std::nullopt;
}

std::optional<MediaIOObjectID> VirtualCameraSinkConnection::findSinkStream(MediaIOObjectID device,
                                                                           const std::string& matchedUID) {
  auto streams = system_->streams(device);
  if (streams.empty()) return std::nullopt;
  for (MediaIOObjectID stream : streams) {
    // A stream reporting direction 1 is taken first. Failing that, a feeder with exactly one
    // stream uses it and logs the fact, while the camera device gets no such fallback.
    if (direction(stream) == 1u) return stream;
  }
  if (streams.size() == 1 && matchedUID == VirtualCameraDeviceUIDs::feeder) {
    auto d = direction(streams[0]);
    DebugLog::log("vcam sink: feeder single stream " + std::to_string(streams[0]) +
                  " direction=" + (d ? std::to_string(*d) : std::string("nil")) + ", using it");
    return streams[0];
  }
  return std::nullopt;
}

std::optional<bool> VirtualCameraSinkConnection::cameraDeviceIsRunningSomewhere() {
  auto devices = allDevices();
  if (devices.empty()) return std::nullopt;
  for (MediaIOObjectID device : devices) {
    if (device == 0) continue;
    auto u = uid(device);
    if (!u || *u != VirtualCameraDeviceUIDs::camera) continue;
    auto running = system_->integerProperty(device, MediaIOProperty::deviceIsRunningSomewhere);
    // The first device with the camera UID decides: an unreadable flag gives none and any non-zero
    // value gives true, so later devices are never examined.
    if (!running) return std::nullopt;
    return *running != 0;
  }
  return std::nullopt;
}

std::vector<MediaIOObjectID> VirtualCameraSinkConnection::allDevices() { return system_->devices(); }

std::optional<std::uint32_t> VirtualCameraSinkConnection::direction(MediaIOObjectID stream) {
  auto d = system_->integerProperty(stream, MediaIOProperty::streamDirection);
  if (!d) return std::nullopt;
  return static_cast<std::uint32_t>(*d);
}

std::optional<std::string> VirtualCameraSinkConnection::uid(MediaIOObjectID device) {
  // Object id 0 is taken as no device and never queried.
  if (device == 0) return std::nullopt;
  return system_->stringProperty(device, MediaIOProperty::deviceUID);
}

}  // namespace orvella
