#pragma once
// Test rig: the camera extension in this process, reached by in-process clients on the
// deterministic loop (every queue runs on the test thread; the clock moves only when told).
#include <memory>
#include <string>
#include <vector>

#include "CameraExtension/CameraExtensionConstants.h"
#include "CameraExtension/CameraExtensionProvider.h"
#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/mediaio/MediaIOSystem.h"
#include "platform/oslog/OSLog.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::testing {

// What a watcher saw of one frame (frames themselves are let go at once, as a reader would).
struct SeenFrame {
  MediaTime presentationTime, duration, decodeTime;
  MediaTime arrivalHostTime;  // the host clock when the frame reached the watcher
  int width = 0, height = 0;
  const PixelBuffer* buffer = nullptr;
  std::uint64_t memoryID = 0;
};

// One client process of the extension.
struct ExtensionClient {
  std::shared_ptr<MediaIOSystem> system;
  MediaIOObjectID camera = 0, cameraStream = 0, feeder = 0, sinkStream = 0;
  std::shared_ptr<MediaIOBufferQueue> queue;
  std::shared_ptr<std::vector<SeenFrame>> seen = std::make_shared<std::vector<SeenFrame>>();
  // Frames kept instead of let go, when a test asks for them.
  std::shared_ptr<std::vector<VideoSampleBuffer>> kept = std::make_shared<std::vector<VideoSampleBuffer>>();
  std::shared_ptr<bool> keep = std::make_shared<bool>(false);

  std::int32_t watch();  // starts the camera's stream, recording what arrives
  std::int32_t stopWatching();
  std::int32_t startSink();
  std::int32_t stopSink();
  std::int32_t send(const PixelBufferRef& buffer, MediaTime presentationTime = MediaTime::fromSeconds(5));
};

class CameraExtensionRig {
 public:
  CameraExtensionRig();
  ~CameraExtensionRig();

  ExtensionClient connect();
  std::vector<std::string> logLines() const { return *log_; }
  std::size_t countLog(const std::string& text) const;
  void clearLog() { log_->clear(); }
  // Withdraws the extension: every client loses it.
  void withdraw();

  rt::DeterministicLoop loop;
  std::unique_ptr<CameraExtensionProviderSource> extension;
  std::shared_ptr<MediaIOInProcessConnector> connector = std::make_shared<MediaIOInProcessConnector>();

 private:
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  std::vector<std::shared_ptr<MediaIOSystem>> systems_;
};

// A new client process of the extension published through `connector`, its devices looked up.
ExtensionClient connectClient(const std::shared_ptr<MediaIOConnector>& connector);

// A '420v' frame filled with `luma`.
PixelBufferRef makeFrame(int width, int height, std::uint8_t luma = 100);

}  // namespace orvella::testing
