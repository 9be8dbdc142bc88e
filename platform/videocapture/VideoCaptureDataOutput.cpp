/*
 * The camera's thread calls receive, which queues the frame under `mutex_` and schedules at most
 * one drain task on the delegate's queue. `drainScheduled_` marks that task as pending. Each drain
 * takes one frame, converts it when needed, calls the delegate and then posts the next drain while
 * frames remain. Conversion to BGRA reuses a pixel buffer pool that follows the frame size.
 */
#include "platform/videocapture/VideoCaptureDataOutput.h"

#include "platform/videocapture/PixelFormatConversion.h"

namespace orvella {

std::shared_ptr<VideoCaptureDataOutput> VideoCaptureDataOutput::create() {
  // The constructor is private, so the object is built with `new`; it must be owned by a
  // shared_ptr for weak_from_this to work.
  return std::shared_ptr<VideoCaptureDataOutput>(new VideoCaptureDataOutput());
}

void VideoCaptureDataOutput::setPixelFormat(PixelFormat format) {
  std::lock_guard lock(mutex_);
  pixelFormat_ = format;
}

PixelFormat VideoCaptureDataOutput::pixelFormat() const {
  std::lock_guard lock(mutex_);
  return pixelFormat_;
}

void VideoCaptureDataOutput::setAlwaysDiscardsLateVideoFrames(bool discards) {
  std::lock_guard lock(mutex_);
  discardsLate_ = discards;
}

bool VideoCaptureDataOutput::alwaysDiscardsLateVideoFrames() const {
  std::lock_guard lock(mutex_);
  return discardsLate_;
}

void VideoCaptureDataOutput::setSampleBufferDelegate(std::shared_ptr<VideoSampleBufferDelegate> delegate,
                                                     rt::DispatchQueue queue) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

std::shared_ptr<VideoSampleBufferDelegate> VideoCaptureDataOutput::sampleBufferDelegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

std::uint64_t VideoCaptureDataOutput::droppedFrameCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void VideoCaptureDataOutput::receive(const VideoSampleBuffer& sample) {
  std::lock_guard lock(mutex_);
  // Without a delegate and a queue, a frame is neither kept nor counted as dropped.
  if (!delegate_ || !queue_) return;
  const std::size_t room = discardsLate_ ? 1 : kMaxWaitingFrames;
  // Example with discarding on: room is 1, so while one frame waits a new one pops it, `dropped_`
  // goes up by 1 and the new frame takes its place.
  while (waiting_.size() >= room) {
    waiting_.pop_front();
    ++dropped_;
  }
  waiting_.push_back(sample);
  // A drain is already pending and will reach this frame, so no second task is posted.
  if (drainScheduled_) return;
  drainScheduled_ = true;
  // The task holds only a weak reference, so a pending task keeps no output alive and does nothing
  // once the output is gone.
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

void VideoCaptureDataOutput::sessionStopped() {
  std::lock_guard lock(mutex_);
  // `drainScheduled_` stays set. A pending drain finds the queue empty and clears it.
  waiting_.clear();
}

// One frame per task, so that other work on the delegate's queue (session changes on the capture
// queue) is not held up by a steady stream of frames.
void VideoCaptureDataOutput::drain() {
  VideoSampleBuffer sample;
  std::shared_ptr<VideoSampleBufferDelegate> delegate;
  PixelFormat format;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty() || !delegate_) {
      drainScheduled_ = false;
      return;
    }
    sample = std::move(waiting_.front());
    waiting_.pop_front();
    delegate = delegate_;
    format = pixelFormat_;
  }
  // A frame that cannot be converted is dropped rather than handed over in the wrong format.
  if (auto out = converted(sample, format)) delegate->captureOutput(*out);
  std::lock_guard lock(mutex_);
  // The flag is cleared under the same lock that receive checks it with. A frame arriving
  // meanwhile is therefore either found here or schedules a new drain itself.
  if (waiting_.empty() || !queue_) {
    drainScheduled_ = false;
    return;
  }
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
}

std::optional<VideoSampleBuffer> VideoCaptureDataOutput::converted(const VideoSampleBuffer& sample, PixelFormat format) {
  // Only '420v' frames headed for BGRA are converted; every other pairing, and a sample without an
  // image, passes through unchanged.
  if (!sample.imageBuffer || sample.imageBuffer->format() == format || format != PixelFormat::bgra32 ||
      sample.imageBuffer->format() != PixelFormat::yuv420BiPlanarVideoRange) {
    return sample;
  }
  const PixelBuffer& from = *sample.imageBuffer;
  // The pool is rebuilt whenever the frame size differs from the size it was made for.
  if (!conversionPool_ || conversionPool_->width() != from.width() || conversionPool_->height() != from.height()) {
    conversionPool_ = PixelBufferPool::create(PixelFormat::bgra32, from.width(), from.height());
  }
  PixelBufferRef to = conversionPool_ ? conversionPool_->createPixelBuffer() : nullptr;
  // A failed allocation or conversion gives nullopt, and drain then drops the frame.
  if (!to || !convert420vToBGRA(from, *to)) return std::nullopt;
  VideoSampleBuffer out = sample;
  out.imageBuffer = std::move(to);
  return out;
}

}  // namespace orvella
