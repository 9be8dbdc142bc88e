#include "CameraExtension/CameraExtensionPipeWireNode.h"

#include "CameraExtension/CameraExtensionConstants.h"
#include "CameraExtension/CameraExtensionLog.h"

namespace orvella {
namespace {

constexpr const char* kEndpoint = "camera-extension";
constexpr const char* kCameraUID = CameraExtensionConstants::cameraDeviceUID;

std::uint64_t nanoseconds(const MediaTime& time) {
  return time.isValid() && time.value > 0 ? static_cast<std::uint64_t>(time.seconds() * 1e9) : 0;
}

}  // namespace

std::unique_ptr<CameraExtensionPipeWireNode> CameraExtensionPipeWireNode::start(
    const std::shared_ptr<MediaIOProvider>& provider, std::string* error) {
  auto connection = pipewire::PipeWireConnection::connect("Orvella Camera", error);
  if (!connection) return nullptr;
  std::unique_ptr<CameraExtensionPipeWireNode> node(new CameraExtensionPipeWireNode);
  node->connector_ = std::make_shared<MediaIOInProcessConnector>();
  node->connector_->publish(kEndpoint, provider);
  node->system_ = MediaIOSystem::create(node->connector_);
  if (!node->findCamera()) {
    if (error) *error = std::string("no camera device ") + kCameraUID + " with a source stream";
    return nullptr;
  }
  auto* self = node.get();
  pipewire::PipeWireVideoSource::Description description{kCameraUID, "Orvella Camera"};
  node->source_ = pipewire::PipeWireVideoSource::make(std::move(connection), std::move(description), node->queue_,
                                                      [self](bool watched) { self->watchedChanged(watched); }, error);
  if (!node->source_) return nullptr;
  {
    std::lock_guard lock(node->forwarding_->mutex);
    node->forwarding_->source = node->source_.get();
  }
  node->queue_.sync([self] { self->offerActiveSize(); });
  node->activeSizeTimer_ =
      std::make_unique<rt::RepeatingTimer>(node->queue_, rt::seconds(0.1), [self] { self->offerActiveSize(); });
  node->activeSizeTimer_->start();
  cameraExtensionLog().info("Orvella Camera published as a PipeWire camera");
  return node;
}

bool CameraExtensionPipeWireNode::findCamera() {
  for (MediaIOObjectID device : system_->devices()) {
    if (system_->stringProperty(device, MediaIOProperty::deviceUID) != kCameraUID) continue;
    const auto streams = system_->streams(device);
    if (streams.empty()) return false;
    device_ = device;
    stream_ = streams.front();
    formats_ = system_->formats(stream_);
    // Every frame the stream sends goes to the node as it arrives.
    auto forwarding = std::weak_ptr<Forwarding>(forwarding_);
    auto forward = [forwarding] {
      auto f = forwarding.lock();
      if (!f) return;
      std::lock_guard lock(f->mutex);
      auto queue = f->queue.lock();
      while (queue) {
        auto sample = queue->dequeue();
        if (!sample) break;
        if (f->source) f->source->send(sample->imageBuffer, nanoseconds(sample->presentationTimeStamp));
      }
    };
    if (system_->copyBufferQueue(stream_, std::move(forward), frames_) != kMediaIONoError) return false;
    std::lock_guard lock(forwarding_->mutex);
    forwarding_->queue = frames_;
    return true;
  }
  return false;
}

CameraExtensionPipeWireNode::~CameraExtensionPipeWireNode() {
  activeSizeTimer_.reset();
  {
    std::lock_guard lock(forwarding_->mutex);
    forwarding_->source = nullptr;
  }
  queue_.sync([this] {
    if (running_) system_->stopStream(device_, stream_);
    running_ = false;
  });
  source_.reset();
  queue_.sync([] {});  // a watching change the source queued before it went finds no source
  if (system_) system_->disconnectAll();
}

void CameraExtensionPipeWireNode::offerActiveSize() {
  // While the stream runs, the frames themselves say their size.
  if (!source_ || running_) return;
  const auto active = system_->integerProperty(stream_, MediaIOProperty::streamActiveFormatIndex);
  if (!active || *active < 0 || static_cast<std::size_t>(*active) >= formats_.size()) return;
  const auto& format = formats_[static_cast<std::size_t>(*active)].formatDescription;
  source_->offer(format.width, format.height);
}

void CameraExtensionPipeWireNode::watchedChanged(bool watched) {
  if (!source_ || watched == running_) return;
  if (watched) {
    running_ = system_->startStream(device_, stream_) == kMediaIONoError;
    cameraExtensionLog().info("%s", running_ ? "PipeWire client watching" : "PipeWire client watching, but the stream did not start");
  } else {
    system_->stopStream(device_, stream_);
    running_ = false;
    cameraExtensionLog().info("PipeWire clients gone");
  }
}

}  // namespace orvella
