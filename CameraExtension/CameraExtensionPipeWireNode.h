#pragma once
// "Orvella Camera" in the PipeWire session, so that every application there can watch it: a
// camera node (node.name "OrvellaCameraDevice_UID", description "Orvella Camera") that shows what
// the camera device's source stream sends, in the formats and sizes camera clients ask for. While
// some PipeWire client watches the node, the node runs the source stream as a client of the
// extension's own camera device (CameraExtensionLocalClient.h) and stops it when the last watcher
// leaves. While nobody watches, the node keeps offering the stream's active size (looked at ten
// times a second), so that a new watcher starts at the right size.
//
// A client that states no format (GStreamer's pipewiresrc without caps) has no media type, and the
// session manager (WirePlumber 0.4) links a client only to a node of its own media type: to the
// camera node never, and it destroys such a client instead. So a second node with the same name
// and the same pictures, of media class "Stream/Output/Unknown" and without a media type, is there
// for those clients alone (the camera's own clients all state a video format, so the session
// manager never links them to it). A client that states no format gets the node's first format:
// NV12 at the active size, 30 frames a second. Up to 16 of them watch at once, each on a node of
// that name and class of its own (PipeWireAnyFormatSource.h); a 17th is told that every place is
// taken. Camera lists show only the camera node.
//
// Threads: start and destroy on the main thread. Watching changes run on the node's serial queue
// "dev.tessaly.orvella.cameraext.pipewire", the stream's frames on the media I/O layer's thread,
// handed straight to the PipeWire source.
#include <memory>
#include <string>

#include "CameraExtension/CameraExtensionLocalClient.h"
#include "platform/pipewire/PipeWireAnyFormatSource.h"
#include "platform/pipewire/PipeWireVideoSource.h"
#include "platform/runtime/Dispatch.h"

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

  static constexpr const char* kAnyFormatClass = "Stream/Output/Unknown";

 private:
  CameraExtensionPipeWireNode() = default;
  // On queue_.
  void watchedChanged();
  void offerActiveSize();

  const rt::DispatchQueue queue_{"dev.tessaly.orvella.cameraext.pipewire"};
  std::unique_ptr<CameraExtensionLocalClient> client_;
  std::unique_ptr<pipewire::PipeWireVideoSource> source_;
  std::unique_ptr<pipewire::PipeWireAnyFormatSource> anyFormatSource_;  // for clients that state no format
  std::unique_ptr<rt::RepeatingTimer> activeSizeTimer_;
};

}  // namespace orvella
