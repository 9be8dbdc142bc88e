/*
 * Connects to the given provider in-process, finds the camera device by UID and takes the buffer
 * queue of its first stream. Each time that queue has samples, the queue's callback empties it and
 * hands every image buffer with its presentation time to the handler. The handler and a weak link
 * to the queue sit in a shared Forwarding object behind one mutex, so that detach() can empty the
 * handler while that callback runs on another thread. start() and stop() keep running_ in step
 * with the stream. activeSize() checks the active format index against the formats read once at
 * connect.
 */
#include "CameraExtension/CameraExtensionLocalClient.h"

#include "CameraExtension/CameraExtensionConstants.h"

namespace orvella {
namespace {

constexpr const char* kEndpoint = "camera-extension";
constexpr const char* kCameraUID = CameraExtensionConstants::cameraDeviceUID;

// Invalid or non-positive times give 0; otherwise seconds are scaled, so 1.5 s gives 1500000000.
std::uint64_t nanoseconds(const MediaTime& time) {
  return time.isValid() && time.value > 0 ? static_cast<std::uint64_t>(time.seconds() * 1e9) : 0;
}

}  // namespace

std::unique_ptr<CameraExtensionLocalClient> CameraExtensionLocalClient::connect(
    const std::shared_ptr<MediaIOProvider>& provider, FrameHandler frames, std::string* error) {
  std::unique_ptr<CameraExtensionLocalClient> client(new CameraExtensionLocalClient);
  {
    std::lock_guard lock(client->forwarding_->mutex);
    client->forwarding_->frames = std::move(frames);
  }
  client->connector_ = std::make_shared<MediaIOInProcessConnector>();
  client->connector_->publish(kEndpoint, provider);
  client->system_ = MediaIOSystem::create(client->connector_);
  // On failure the partly built client is destroyed, and its destructor disconnects the system.
  if (!client->findCamera()) {
    if (error) *error = std::string("no camera device ") + kCameraUID + " with a source stream";
    return nullptr;
  }
  return client;
}

bool CameraExtensionLocalClient::findCamera() {
  for (MediaIOObjectID device : system_->devices()) {
    if (system_->stringProperty(device, MediaIOProperty::deviceUID) != kCameraUID) continue;
    const auto streams = system_->streams(device);
    // Only the first device with this UID is looked at: if it has no stream, the lookup fails and
    // no later device is tried.
    if (streams.empty()) return false;
    device_ = device;
    stream_ = streams.front();
    formats_ = system_->formats(stream_);
    // Every frame the stream sends goes on as it arrives.
    auto forwarding = std::weak_ptr<Forwarding>(forwarding_);
    auto forward = [forwarding] {
      auto f = forwarding.lock();
      if (!f) return;
      // The mutex is held for the whole drain, so detach() waits for the batch in progress; this
      // is how no frame is handed on after detach() returns.
      std::lock_guard lock(f->mutex);
      auto queue = f->queue.lock();
      // One callback may hand on several frames; the loop stops once dequeue gives none.
      while (queue) {
        auto sample = queue->dequeue();
        if (!sample) break;
        if (f->frames) f->frames(sample->imageBuffer, nanoseconds(sample->presentationTimeStamp));
      }
    };
    // The queue is stored only after the call succeeds. A callback that runs before that finds no
    // queue and leaves the samples queued.
    if (system_->copyBufferQueue(stream_, std::move(forward), frames_) != kMediaIONoError) return false;
    std::lock_guard lock(forwarding_->mutex);
    forwarding_->queue = frames_;
    return true;
  }
  return false;
}

CameraExtensionLocalClient::~CameraExtensionLocalClient() {
  // Detaching first keeps stop() from handing frames to a handler that is going away.
  detach();
  stop();
  if (system_) system_->disconnectAll();
}

bool CameraExtensionLocalClient::start() {
  // A failed start leaves running_ false, so the next call tries again.
  if (!running_) running_ = system_->startStream(device_, stream_) == kMediaIONoError;
  return running_;
}

void CameraExtensionLocalClient::stop() {
  if (!running_) return;
  system_->stopStream(device_, stream_);
  running_ = false;
}

std::optional<CameraExtensionLocalClient::Size> CameraExtensionLocalClient::activeSize() {
  const auto active = system_->integerProperty(stream_, MediaIOProperty::streamActiveFormatIndex);
  // With three formats, index 2 is read and index 3 gives nullopt, as does a missing or negative
  // index.
  if (!active || *active < 0 || static_cast<std::size_t>(*active) >= formats_.size()) return std::nullopt;
  const auto& format = formats_[static_cast<std::size_t>(*active)].formatDescription;
  return Size{format.width, format.height};
}

void CameraExtensionLocalClient::detach() {
  std::lock_guard lock(forwarding_->mutex);
  forwarding_->frames = nullptr;
}

}  // namespace orvella
