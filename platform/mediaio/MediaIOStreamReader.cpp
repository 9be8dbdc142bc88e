/*
 * Opens a capture client on a device's first source stream and passes its frames to a handler.
 * open() scans the system's devices for the UID and picks the first stream whose direction reads
 * 0. start() stores the handler, registers a buffer queue whose arrival callback posts deliver()
 * onto the reader's queue, and then starts the stream. deliver() drains that queue through
 * converted(). stop() clears the handler, which deliver() reads again before each frame. The
 * handler, the frame queue and the pixel-buffer pool are shared between threads under `mutex_`.
 */
#include "platform/mediaio/MediaIOStreamReader.h"

#include "platform/image/ImageContext.h"

namespace orvella {

std::shared_ptr<MediaIOStreamReader> MediaIOStreamReader::open(std::shared_ptr<MediaIOSystem> system,
                                                               const std::string& deviceUID, PixelFormat outputFormat,
                                                               rt::DispatchQueue queue) {
  for (MediaIOObjectID device : system->devices()) {
    if (system->stringProperty(device, MediaIOProperty::deviceUID) != deviceUID) continue;
    for (MediaIOObjectID stream : system->streams(device)) {
      // integerProperty gives an optional, and an unreadable direction compares unequal to 0, so
      // that stream is skipped too.
      if (system->integerProperty(stream, MediaIOProperty::streamDirection) != 0) continue;
      // The constructor is private, so make_shared cannot reach it. The reader must be owned by a
      // shared_ptr because start() relies on weak_from_this().
      return std::shared_ptr<MediaIOStreamReader>(
          new MediaIOStreamReader(std::move(system), device, stream, outputFormat, std::move(queue)));
    }
  }
  return nullptr;
}

MediaIOStreamReader::MediaIOStreamReader(std::shared_ptr<MediaIOSystem> system, MediaIOObjectID device,
                                         MediaIOObjectID stream, PixelFormat outputFormat, rt::DispatchQueue queue)
    : system_(std::move(system)), device_(device), stream_(stream), outputFormat_(outputFormat), queue_(std::move(queue)) {}

MediaIOStreamReader::~MediaIOStreamReader() { stop(); }

std::int32_t MediaIOStreamReader::start(Handler handler) {
  {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // The callback holds the reader only weakly, so a post still pending after the reader is
  // destroyed finds nothing to lock and does nothing.
  std::weak_ptr<MediaIOStreamReader> weak = weak_from_this();
  rt::DispatchQueue queue = queue_;
  std::shared_ptr<MediaIOBufferQueue> frames;
  std::int32_t status = system_->copyBufferQueue(
      stream_,
      [weak, queue] {
        // The callback runs on the transport's thread; this hop makes the handler run on the
        // reader's queue, one delivery at a time.
        queue.async([weak] {
          if (auto self = weak.lock()) self->deliver();
        });
      },
      frames);
  // On failure the stream is not started and frames_ stays as it was.
  if (status != kMediaIONoError) return status;
  {
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
  }
  return system_->startStream(device_, stream_);
}

std::int32_t MediaIOStreamReader::stop() {
  {
    std::lock_guard lock(mutex_);
    // An empty handler means the reader was never started or is already stopped, so a second
    // stop() or the destructor's stop() makes no call.
    if (!handler_) return kMediaIONoError;
    handler_ = nullptr;
  }
  const std::int32_t status = system_->stopStream(device_, stream_);
  // A delivery already under way on the queue finishes before stop() returns.
  queue_.sync([] {});
  return status;
}

void MediaIOStreamReader::deliver() {
  std::shared_ptr<MediaIOBufferQueue> frames;
  {
    std::lock_guard lock(mutex_);
    frames = frames_;
  }
  if (!frames) return;
  // One post can drain several frames, and later posts then find the queue empty.
  while (auto sample = frames->dequeue()) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // The handler is read again for each frame, so a stop() that lands during a drain ends it
      // before the next frame.
      handler = handler_;
    }
    if (!handler) return;
    // A frame that cannot be converted is dropped without a call.
    if (auto out = converted(*sample)) handler(*out);
  }
}

std::optional<VideoSampleBuffer> MediaIOStreamReader::converted(const VideoSampleBuffer& sample) {
  const PixelBufferRef& image = sample.imageBuffer;
  // A frame is passed through unchanged when it has no image or already has the wanted format, so
  // the handler sees the same pixel buffer.
  if (!image || outputFormat_ == image->format()) return sample;
  // BGRA is the only conversion; any other mismatch drops the frame.
  if (outputFormat_ != PixelFormat::bgra32) return std::nullopt;
  std::shared_ptr<PixelBufferPool> pool;
  {
    std::lock_guard lock(mutex_);
    // The pool is rebuilt only when the frame size changes, for example when 64x48 frames follow
    // 1280x720 ones.
    if (!pool_ || pool_->width() != image->width() || pool_->height() != image->height()) {
      pool_ = PixelBufferPool::create(PixelFormat::bgra32, image->width(), image->height());
    }
    pool = pool_;
  }
  PixelBufferRef bgra = pool ? pool->createPixelBuffer() : nullptr;
  if (!bgra) return std::nullopt;
  ImageContext::render(ImageContext::makeImage(*image), *bgra);
  VideoSampleBuffer out = sample;
  out.imageBuffer = std::move(bgra);
  return out;
}

}  // namespace orvella
