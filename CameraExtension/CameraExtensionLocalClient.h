#pragma once
// A client of the extension's own camera device inside its process, through the media I/O layer:
// what the extension's other outputs (the PipeWire camera, the V4L2 device) watch "Orvella Camera"
// with. While it runs the camera's source stream, the device runs somewhere (so the main program
// sends), the placeholder ticks while no sink frame comes, and every frame the stream sends is
// handed to the output as it arrives. It also reads the stream's active size.
//
// Threads: connect and destroy off the media I/O layer's threads; start(), stop() and
// activeSize() on one thread at a time (the output's queue). Frames are handed on the media I/O
// layer's thread; after detach() returns none is handed any more.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/mediaio/MediaIOProvider.h"
#include "platform/mediaio/MediaIOSystem.h"

namespace orvella {

class CameraExtensionLocalClient {
 public:
  using FrameHandler = std::function<void(const PixelBufferRef& frame, std::uint64_t presentationNanoseconds)>;
  struct Size {
    int width = 0, height = 0;
  };

  // None, with the reason, when the camera device or its source stream cannot be found.
  static std::unique_ptr<CameraExtensionLocalClient> connect(const std::shared_ptr<MediaIOProvider>& provider,
                                                             FrameHandler frames, std::string* error = nullptr);
  // Stops the stream when it runs.
  ~CameraExtensionLocalClient();
  CameraExtensionLocalClient(const CameraExtensionLocalClient&) = delete;
  CameraExtensionLocalClient& operator=(const CameraExtensionLocalClient&) = delete;

  // Runs the camera's source stream (no effect when it runs); false when it did not start.
  bool start();
  void stop();
  bool running() const { return running_; }
  // The source stream's active format size, when it can be read.
  std::optional<Size> activeSize();
  // No frame is handed on after this returns.
  void detach();

 private:
  struct Forwarding {
    std::mutex mutex;
    FrameHandler frames;  // empty once detached
    std::weak_ptr<MediaIOBufferQueue> queue;
  };

  CameraExtensionLocalClient() = default;
  bool findCamera();

  std::shared_ptr<MediaIOInProcessConnector> connector_;
  std::shared_ptr<MediaIOSystem> system_;
  MediaIOObjectID device_ = 0, stream_ = 0;
  std::vector<MediaIOStreamFormat> formats_;  // the stream's, fixed
  std::shared_ptr<MediaIOBufferQueue> frames_;
  const std::shared_ptr<Forwarding> forwarding_ = std::make_shared<Forwarding>();
  bool running_ = false;
};

}  // namespace orvella
