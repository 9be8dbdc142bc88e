#pragma once
// A capture session's video data output: hands the session's frames to its delegate on the
// delegate's queue, in the pixel format asked for ('420v' as the camera delivers, or 32-bit BGRA,
// converted on the delegate's queue).
//
// Late frames: with late-frame discarding on (the default) the output keeps one frame waiting; a
// frame that arrives while the delegate is still busy replaces the waiting one, which is dropped.
// With discarding off, up to kMaxWaitingFrames wait in order and the oldest makes room. Either
// way the camera's thread never waits for the delegate's queue.
//
// Threads: any. `mutex_` guards the settings, the delegate and the waiting frames; the delegate
// runs without it. The conversion pool is used on the delegate's queue only.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/Dispatch.h"
#include "platform/videocapture/VideoCaptureOutput.h"
#include "platform/videocapture/VideoSampleBufferDelegate.h"

namespace orvella {

class VideoCaptureDataOutput final : public VideoCaptureOutput,
                                     public std::enable_shared_from_this<VideoCaptureDataOutput> {
 public:
  static constexpr std::size_t kMaxWaitingFrames = 8;

  static std::shared_ptr<VideoCaptureDataOutput> create();

  // '420v' (the default) or 'BGRA'; frames of another format pass through unconverted.
  void setPixelFormat(PixelFormat format);
  PixelFormat pixelFormat() const;
  void setAlwaysDiscardsLateVideoFrames(bool discards);
  bool alwaysDiscardsLateVideoFrames() const;
  // The delegate is held strongly until it is replaced.
  void setSampleBufferDelegate(std::shared_ptr<VideoSampleBufferDelegate> delegate, rt::DispatchQueue queue);
  std::shared_ptr<VideoSampleBufferDelegate> sampleBufferDelegate() const;

  // Frames dropped because newer ones arrived while the delegate was busy.
  std::uint64_t droppedFrameCount() const;

 private:
  VideoCaptureDataOutput() = default;
  void receive(const VideoSampleBuffer& sample) override;
  void sessionStopped() override;
  void drain();
  std::optional<VideoSampleBuffer> converted(const VideoSampleBuffer& sample, PixelFormat format);

  mutable std::mutex mutex_;
  PixelFormat pixelFormat_ = PixelFormat::yuv420BiPlanarVideoRange;
  bool discardsLate_ = true;
  std::shared_ptr<VideoSampleBufferDelegate> delegate_;
  std::optional<rt::DispatchQueue> queue_;
  std::deque<VideoSampleBuffer> waiting_;
  bool drainScheduled_ = false;
  std::uint64_t dropped_ = 0;

  // Delegate queue only.
  std::shared_ptr<PixelBufferPool> conversionPool_;
};

}  // namespace orvella
