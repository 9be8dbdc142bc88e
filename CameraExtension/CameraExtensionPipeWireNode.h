#pragma once
// "Orvella Camera" in the PipeWire session, so that every application there can watch it: a
// camera node (node.name "OrvellaCameraDevice_UID", description "Orvella Camera", NV12 at the
// active size) that shows what the camera device's source stream sends. While some PipeWire client
// watches the node, the node is a client of the extension's own camera device through the media
// I/O layer in this process: it runs the source stream (so the device runs somewhere, the
// placeholder ticks while no sink frame comes, and the main program's frames are forwarded) and
// stops it when the last watcher leaves. While nobody watches, the node keeps offering the
// stream's active size (looked at ten times a second), so that a new watcher starts at the right
// size.
//
// Threads: start and destroy on the main thread. Watching changes run on the node's serial queue
// "dev.tessaly.orvella.cameraext.pipewire", the stream's frames on the media I/O layer's thread;
// `forwarding_->mutex` guards the node the frames go to and is held while a frame is handed on.
#include <memory>
#include <mutex>
#include <string>

#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/mediaio/MediaIOProvider.h"
#include "platform/mediaio/MediaIOSystem.h"
#include "platform/pipewire/PipeWireVideoSource.h"

namespace orvella {

class CameraExtensionPipeWireNode {
 public:
  // Null, with the reason in `error`, when no PipeWire session answers or the node cannot be made.
  static std::unique_ptr<CameraExtensionPipeWireNode> start(const std::shared_ptr<MediaIOProvider>& provider,
                                                            std::string* error = nullptr);
  ~CameraExtensionPipeWireNode();
  CameraExtensionPipeWireNode(const CameraExtensionPipeWireNode&) = delete;
  CameraExtensionPipeWireNode& operator=(const CameraExtensionPipeWireNode&) = delete;

  // False once the PipeWire session went away (the node went with it).
  bool connected() const { return source_ && source_->connected(); }

 private:
  struct Forwarding {
    std::mutex mutex;
    pipewire::PipeWireVideoSource* source = nullptr;  // none once the node goes
    std::weak_ptr<MediaIOBufferQueue> queue;
  };

  CameraExtensionPipeWireNode() = default;
  bool findCamera();
  // On queue_.
  void watchedChanged(bool watched);
  void offerActiveSize();

  const rt::DispatchQueue queue_{"dev.tessaly.orvella.cameraext.pipewire"};
  std::shared_ptr<MediaIOInProcessConnector> connector_;
  std::shared_ptr<MediaIOSystem> system_;
  MediaIOObjectID device_ = 0, stream_ = 0;
  std::vector<MediaIOStreamFormat> formats_;  // the stream's, fixed
  std::shared_ptr<MediaIOBufferQueue> frames_;
  const std::shared_ptr<Forwarding> forwarding_ = std::make_shared<Forwarding>();
  std::unique_ptr<pipewire::PipeWireVideoSource> source_;
  std::unique_ptr<rt::RepeatingTimer> activeSizeTimer_;
  bool running_ = false;  // queue_: the node runs the source stream
};

}  // namespace orvella
