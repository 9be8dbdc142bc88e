#pragma once
// The frame path: every camera frame gets the look, for frames whose adjustments need it the
// background treatment with a person mask of that frame, then the watermark. While sending to the
// virtual camera is on it goes to the sink: the camera's own buffer, untouched, when the
// adjustments equal VideoAdjustments() and no watermark is drawn, else the processed frame
// rendered into a pooled '420v' buffer. Every second frame becomes the preview (halved when wider
// than 1300 pixels), published on the main queue whether or not frames are sent.
//
// Threads and locks:
//  - captureOutput() runs on the capture queue "orvella.capture" only, one frame at a time; the
//    frame counter, the output pool and its size, the renderer, the segmenter and the preview
//    frame are touched there alone, without a lock.
//  - lock_ guards adjustments_, sendToVirtualCamera_, watermarkEnabled_ and virtualCamera_. Every
//    read and write holds it for the copy only; the frame path copies the adjustments and the
//    flags in one short section per frame, so a change takes effect with the next frame. Writers
//    (the camera manager) may call from any thread.
//  - previewMutex_ guards previewImage_, written only by the frame path's hop to the main queue;
//    the change handler runs there, after each write.
//
// Frames nobody sees are not processed: with sending off (or no virtual camera) an odd frame ends
// after the counter, before the look, the segmentation or any render.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/video/FrameRenderer.h"
#include "app/video/VideoAdjustments.h"
#include "app/video/VirtualCameraOutput.h"
#include "app/video/Watermark.h"
#include "platform/image/PreviewImage.h"
#include "platform/segmentation/PersonSegmenter.h"
#include "platform/video/PixelBuffer.h"
#include "platform/videocapture/VideoSampleBufferDelegate.h"

namespace orvella {

class VideoPipeline final : public VideoSampleBufferDelegate, public std::enable_shared_from_this<VideoPipeline> {
 public:
  // The threads the frame path keeps busy, the capture queue's own included: the look and the
  // background passes run in row bands on them; the segmenter's network runs on the capture queue
  // alone. OpenCV's default (a spinning worker per core for everything) bought little time per
  // frame at 1080p and cost 70 % more CPU per frame.
  static constexpr int kFrameThreads = 2;
  // Bounds the band workers to kFrameThreads; the program does it once, at start.
  static void useFrameThreadBudget();

  // With the person segmenter the build carries and the watermark drawn now.
  static std::shared_ptr<VideoPipeline> create();
  // With the given segmenter and watermark (none: drawing it failed).
  static std::shared_ptr<VideoPipeline> create(std::unique_ptr<PersonSegmenter> segmenter,
                                               std::optional<Watermark> watermark);

  VideoPipeline(const VideoPipeline&) = delete;
  VideoPipeline& operator=(const VideoPipeline&) = delete;

  // The capture output's frame receiver (capture queue only). A sample without an image buffer is
  // ignored: not counted, not previewed, not logged.
  void captureOutput(const VideoSampleBuffer& sample) override;

  VideoAdjustments adjustments() const;
  void setAdjustments(const VideoAdjustments& adjustments);
  bool sendToVirtualCamera() const;
  void setSendToVirtualCamera(bool on);
  // On at creation; the camera manager sets it from the user's setting before frames flow.
  bool watermarkEnabled() const;
  void setWatermarkEnabled(bool on);
  // Held weakly: the virtual camera manager is owned elsewhere.
  void setVirtualCamera(std::weak_ptr<VirtualCameraOutput> virtualCamera);

  // The latest preview (null until the second frame). Any thread.
  PreviewImage previewImage() const;
  // Called on the main queue after each change of previewImage().
  void setPreviewImageChanged(std::function<void()> handler);

  // Capture queue: what the output pool was made for ((0, 0) before the first render), whether it
  // exists, and how many frames with an image buffer arrived.
  std::pair<int, int> poolDimensions() const { return poolDimensions_; }
  bool hasBufferPool() const { return bufferPool_ != nullptr; }
  std::int64_t frameCounter() const { return frameCounter_; }
  // How many person masks the segmenter has made for the background pass. Any thread.
  std::int64_t personMaskCount() const { return personMasks_.load(std::memory_order_relaxed); }

 private:
  VideoPipeline(std::unique_ptr<PersonSegmenter> segmenter, std::optional<Watermark> watermark);

  // The processed frame into a buffer of the output pool, made anew when the frame size changed;
  // none when the pool or a buffer cannot be had.
  PixelBufferRef render(const PixelBuffer& camera, const VideoAdjustments& snapshot, const Watermark* watermark);
  // The processed frame into `out`: segments the camera's own buffer when the background needs it.
  bool renderInto(const PixelBuffer& camera, const VideoAdjustments& snapshot, const Watermark* watermark,
                  PixelBuffer& out);
  void publishPreview(PreviewImage image);

  mutable std::mutex lock_;
  VideoAdjustments adjustments_;
  bool sendToVirtualCamera_ = false;
  bool watermarkEnabled_ = true;
  std::weak_ptr<VirtualCameraOutput> virtualCamera_;

  // Capture queue only.
  const std::optional<Watermark> watermark_;
  std::unique_ptr<PersonSegmenter> segmenter_;
  FrameRenderer renderer_;
  std::shared_ptr<PixelBufferPool> bufferPool_;
  std::pair<int, int> poolDimensions_{0, 0};
  PixelBufferRef previewFrame_;  // the processed frame when none was rendered for sending
  std::int64_t frameCounter_ = 0;
  std::atomic<std::int64_t> personMasks_{0};

  mutable std::mutex previewMutex_;
  PreviewImage previewImage_;
  std::function<void()> previewImageChanged_;
};

}  // namespace orvella
