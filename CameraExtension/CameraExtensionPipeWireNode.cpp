/*
 * Connects to the PipeWire session and makes a local client whose handler passes every frame to
 * two sources. Those sources are an any-format source and a video source, which share the
 * connection. Each source's watching change runs watchedChanged() on queue_. It starts the
 * client's stream when either source gains a watcher and stops it when neither has one. While the
 * stream is stopped, a 0.1 s timer offers the stream's active size to both sources. Teardown goes
 * in order: timer, handler detach, stream stop, sources on the queue, then the client.
 */
#include "CameraExtension/CameraExtensionPipeWireNode.h"

#include "CameraExtension/CameraExtensionConstants.h"
#include "CameraExtension/CameraExtensionLog.h"

namespace orvella {

std::unique_ptr<CameraExtensionPipeWireNode> CameraExtensionPipeWireNode::start(
    const std::shared_ptr<MediaIOProvider>& provider, std::string* error) {
  auto connection = pipewire::PipeWireConnection::connect("Orvella Camera", error);
  if (!connection) return nullptr;
  std::unique_ptr<CameraExtensionPipeWireNode> node(new CameraExtensionPipeWireNode);
  // The raw pointer in the callbacks holds only because the destructor stops the timer, detaches
  // the client and drops the sources before the node goes.
  auto* self = node.get();
  // The source is made after the client, so frames reach it only once it exists; the client is
  // detached before the source goes.
  node->client_ = CameraExtensionLocalClient::connect(
      provider,
      [self](const PixelBufferRef& frame, std::uint64_t nanoseconds) {
        // source_ stays null until it is made, so frames that arrive earlier are dropped.
        if (self->source_) self->source_->send(frame, nanoseconds);
        if (self->anyFormatSource_) self->anyFormatSource_->send(frame, nanoseconds);
      },
      error);
  if (!node->client_) return nullptr;
  pipewire::PipeWireVideoSource::Description description{CameraExtensionConstants::cameraDeviceUID, "Orvella Camera"};
  auto anyFormat = description;
  // The second description is the same as the first except for its media class.
  anyFormat.mediaClass = kAnyFormatClass;
  node->anyFormatSource_ = pipewire::PipeWireAnyFormatSource::make(connection, std::move(anyFormat), node->queue_,
                                                                   [self](bool) { self->watchedChanged(); }, error);
  // The video source is made only when the any-format source was, so wherever source_ is set,
  // anyFormatSource_ is set too.
  if (node->anyFormatSource_) {
    node->source_ = pipewire::PipeWireVideoSource::make(std::move(connection), std::move(description), node->queue_,
                                                        [self](bool) { self->watchedChanged(); }, error);
  }
  if (!node->source_) {
    // The handler is detached before the node is released, so no frame reaches the half-built node
    // while its destructor runs.
    node->client_->detach();
    node->anyFormatSource_.reset();
    return nullptr;
  }
  // One offer is made at once, so both sources have a size before the timer first fires 0.1 s
  // later.
  node->queue_.sync([self] { self->offerActiveSize(); });
  node->activeSizeTimer_ =
      std::make_unique<rt::RepeatingTimer>(node->queue_, rt::seconds(0.1), [self] { self->offerActiveSize(); });
  node->activeSizeTimer_->start();
  cameraExtensionLog().info("Orvella Camera published as a PipeWire camera");
  return node;
}

CameraExtensionPipeWireNode::~CameraExtensionPipeWireNode() {
  // The timer goes first, so offerActiveSize() does not run during teardown.
  activeSizeTimer_.reset();
  if (client_) client_->detach();
  queue_.sync([this] {
    // The stream is stopped on the queue, the thread where watchedChanged() starts and stops it.
    if (client_) client_->stop();
  });
  // On the queue, where watching changes read them; a change a source queued before it went then
  // finds none.
  queue_.sync([this] {
    source_.reset();
    anyFormatSource_.reset();
  });
  // This empty task waits for every task queued before it, so a pending watchedChanged() has run
  // before client_ is freed.
  queue_.sync([] {});
  client_.reset();
}

void CameraExtensionPipeWireNode::offerActiveSize() {
  // While the stream runs, the frames themselves say their size.
  if (!source_ || client_->running()) return;
  if (const auto size = client_->activeSize()) {
    source_->offer(size->width, size->height);
    // anyFormatSource_ is never null here, because source_ exists only after it.
    anyFormatSource_->offer(size->width, size->height);
  }
}

void CameraExtensionPipeWireNode::watchedChanged() {
  if (!source_ || !anyFormatSource_) return;
  // A watcher on either source counts as watched.
  const bool watched = source_->watched() || anyFormatSource_->watched();
  // Changes that leave the watched state as it was do nothing, such as a second watcher joining
  // while the stream already runs.
  if (watched == client_->running()) return;
  if (watched) {
    // After a failed start, running_ stays false, so the next watching change tries again.
    const bool started = client_->start();
    cameraExtensionLog().info("%s", started ? "PipeWire client watching" : "PipeWire client watching, but the stream did not start");
  } else {
    client_->stop();
    cameraExtensionLog().info("PipeWire clients gone");
  }
}

}  // namespace orvella
