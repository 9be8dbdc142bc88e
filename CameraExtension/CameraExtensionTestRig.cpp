/*
 * Runs the extension in-process for tests. It routes log messages into a shared vector, builds the
 * provider source without a client queue, and publishes its provider on an in-process connector.
 * Each connect() creates a MediaIOSystem client, looks up the camera and feeder by UID, and keeps
 * the system so the destructor can disconnect it. Teardown runs in order: clients disconnect, the
 * provider is withdrawn, the loop drains, the extension is destroyed, and only then is the log
 * observer removed.
 */
#include "CameraExtension/CameraExtensionTestRig.h"

#include <algorithm>
#include <cstring>

namespace orvella::testing {

namespace C = CameraExtensionConstants;

CameraExtensionRig::CameraExtensionRig() {
  // The observer captures its own copy of the shared vector, so a log call never reaches into the
  // rig object itself.
  auto log = log_;
  OSLog::setObserverForTesting([log](const OSLog::Entry& e) { log->push_back(e.message); });
  extension = std::make_unique<CameraExtensionProviderSource>(std::nullopt);
  connector->publish("dev.tessaly.orvella.cameraext", extension->provider());
}

CameraExtensionRig::~CameraExtensionRig() {
  // Clients disconnect before the withdrawal so that their streams stop while the extension still
  // exists.
  for (auto& s : systems_) s->disconnectAll();
  systems_.clear();
  connector->withdraw("dev.tessaly.orvella.cameraext");
  // Drains work still queued on the loop before the extension it may call into is destroyed.
  loop.runUntilIdle();
  extension.reset();
  OSLog::setObserverForTesting(nullptr);
}

void CameraExtensionRig::withdraw() { connector->withdraw("dev.tessaly.orvella.cameraext"); }

std::size_t CameraExtensionRig::countLog(const std::string& text) const {
  return static_cast<std::size_t>(std::count(log_->begin(), log_->end(), text));
}

ExtensionClient CameraExtensionRig::connect() {
  ExtensionClient c = connectClient(connector);
  systems_.push_back(c.system);
  return c;
}

ExtensionClient connectClient(const std::shared_ptr<MediaIOConnector>& connector) {
  ExtensionClient c;
  c.system = MediaIOSystem::create(connector);
  for (auto device : c.system->devices()) {
    auto uid = c.system->stringProperty(device, MediaIOProperty::deviceUID);
    auto streams = c.system->streams(device);
    // A device without streams is skipped, and IDs that are not found stay 0, which the tests
    // assert against.
    if (uid == C::cameraDeviceUID && !streams.empty()) c.camera = device, c.cameraStream = streams[0];
    if (uid == C::feederDeviceUID && !streams.empty()) c.feeder = device, c.sinkStream = streams[0];
  }
  return c;
}

std::int32_t ExtensionClient::watch() {
  // The callback captures copies of the shared pointers, not this, so it still works after the
  // ExtensionClient value has been copied or returned.
  auto seenFrames = seen;
  auto keptFrames = kept;
  auto keeping = keep;
  // The holder stays empty until copyBufferQueue has filled queue; a callback that runs before
  // then finds nothing to lock and returns. It holds a weak pointer, so the callback does not keep
  // the queue alive.
  auto holder = std::make_shared<std::weak_ptr<MediaIOBufferQueue>>();
  std::int32_t status = system->copyBufferQueue(
      cameraStream,
      [holder, seenFrames, keptFrames, keeping] {
        auto q = holder->lock();
        if (!q) return;
        // Drains every waiting sample on each callback, recording each one; it also keeps the
        // whole sample when *keep is set.
        while (auto s = q->dequeue()) {
          SeenFrame f{s->presentationTimeStamp, s->duration, s->decodeTimeStamp, hostTimeNow()};
          if (s->imageBuffer) {
            f.width = s->imageBuffer->width();
            f.height = s->imageBuffer->height();
            f.buffer = s->imageBuffer.get();
            f.memoryID = s->imageBuffer->memoryID();
          }
          seenFrames->push_back(f);
          if (*keeping) keptFrames->push_back(*s);
        }
      },
      queue);
  if (status != kMediaIONoError) return status;
  *holder = queue;
  return system->startStream(camera, cameraStream);
}

std::int32_t ExtensionClient::stopWatching() { return system->stopStream(camera, cameraStream); }

std::int32_t ExtensionClient::startSink() {
  // The sink queue gets no callback: this client only enqueues frames, through send().
  std::int32_t status = system->copyBufferQueue(sinkStream, nullptr, queue);
  if (status != kMediaIONoError) return status;
  return system->startStream(feeder, sinkStream);
}

std::int32_t ExtensionClient::stopSink() { return system->stopStream(feeder, sinkStream); }

std::int32_t ExtensionClient::send(const PixelBufferRef& buffer, MediaTime presentationTime) {
  // Each frame carries the fixed frame duration and an invalid decode time.
  return queue->enqueue(VideoSampleBuffer{buffer, presentationTime, C::frameDuration, MediaTime::invalid()});
}

PixelBufferRef makeFrame(int width, int height, std::uint8_t luma) {
  auto b = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
  // Plane 0 is filled with the luma value and plane 1 with 128, the neutral chroma level, giving a
  // flat grey frame.
  std::memset(b->baseAddress(0), luma, b->bytesPerRow(0) * static_cast<std::size_t>(b->planeHeight(0)));
  std::memset(b->baseAddress(1), 128, b->bytesPerRow(1) * static_cast<std::size_t>(b->planeHeight(1)));
  return b;
}

}  // namespace orvella::testing
