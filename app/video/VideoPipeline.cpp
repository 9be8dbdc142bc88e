/*
 * Takes each camera frame with one locked snapshot of the settings, sends it to the virtual
 * camera, and posts every second frame as a preview to the main queue. The camera's own buffer
 * goes out when the settings are the defaults and no watermark is drawn. Otherwise render fills a
 * pooled buffer, or renderInto fills a reused preview buffer when nothing was rendered for
 * sending. renderInto asks the segmenter for a mask only when the background pass needs one.
 */
#include "app/video/VideoPipeline.h"

#include <string>

#include "app/shell/DebugLog.h"
#include "platform/image/RowBands.h"
#include "platform/runtime/Dispatch.h"
#include "platform/segmentation/OnnxPersonSegmenter.h"

namespace orvella {

namespace {
// A frame wider than this is previewed at half size: a 1920-pixel frame is halved, a 1280-pixel
// frame is not.
constexpr int kPreviewHalvingWidth = 1300;
constexpr std::int64_t kLogEveryFrames = 900;
}  // namespace

void VideoPipeline::useFrameThreadBudget() { RowBands::setThreadBudget(kFrameThreads); }

std::shared_ptr<VideoPipeline> VideoPipeline::create() {
  return create(std::make_unique<OnnxPersonSegmenter>(), Watermark::make());
}

std::shared_ptr<VideoPipeline> VideoPipeline::create(std::unique_ptr<PersonSegmenter> segmenter,
                                                     std::optional<Watermark> watermark) {
  // The constructor is private, so make_shared cannot reach it. Owning the pipeline through a
  // shared_ptr is what lets captureOutput pass weak_from_this to the main queue.
  return std::shared_ptr<VideoPipeline>(new VideoPipeline(std::move(segmenter), std::move(watermark)));
}

VideoPipeline::VideoPipeline(std::unique_ptr<PersonSegmenter> segmenter, std::optional<Watermark> watermark)
    : watermark_(std::move(watermark)), segmenter_(std::move(segmenter)) {}

VideoAdjustments VideoPipeline::adjustments() const {
  std::lock_guard<std::mutex> hold(lock_);
  return adjustments_;
}

void VideoPipeline::setAdjustments(const VideoAdjustments& adjustments) {
  std::lock_guard<std::mutex> hold(lock_);
  adjustments_ = adjustments;
}

bool VideoPipeline::sendToVirtualCamera() const {
  std::lock_guard<std::mutex> hold(lock_);
  return sendToVirtualCamera_;
}

void VideoPipeline::setSendToVirtualCamera(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  sendToVirtualCamera_ = on;
}

bool VideoPipeline::watermarkEnabled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return watermarkEnabled_;
}

void VideoPipeline::setWatermarkEnabled(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  watermarkEnabled_ = on;
}

void VideoPipeline::setVirtualCamera(std::weak_ptr<VirtualCameraOutput> virtualCamera) {
  std::lock_guard<std::mutex> hold(lock_);
  virtualCamera_ = std::move(virtualCamera);
}

PreviewImage VideoPipeline::previewImage() const {
  std::lock_guard<std::mutex> hold(previewMutex_);
  return previewImage_;
}

void VideoPipeline::setPreviewImageChanged(std::function<void()> handler) {
  std::lock_guard<std::mutex> hold(previewMutex_);
  previewImageChanged_ = std::move(handler);
}

void VideoPipeline::captureOutput(const VideoSampleBuffer& sample) {
  const PixelBufferRef& camera = sample.imageBuffer;
  if (!camera) return;

  VideoAdjustments snapshot;
  bool watermarkOn;
  bool send;
  std::shared_ptr<VirtualCameraOutput> output;
  {
    std::lock_guard<std::mutex> hold(lock_);
    snapshot = adjustments_;
    watermarkOn = watermarkEnabled_;
    send = sendToVirtualCamera_;
    if (send) output = virtualCamera_.lock();
  }
  const Watermark* watermark = watermarkOn && watermark_ ? &*watermark_ : nullptr;
  const MediaTime presentationTime = sample.presentationTimeStamp;
  // Compares every field exactly, so any difference, a NaN field included, sends the frame through
  // the renderer.
  const bool untouched = snapshot == VideoAdjustments() && !watermark;

  PixelBufferRef rendered;
  if (send && output) {
    if (untouched) {
      output->send(camera, presentationTime);
    } else {
      rendered = render(*camera, snapshot, watermark);
      // When the render fails, nothing is sent for this frame, not even the unprocessed camera
      // image.
      if (rendered) output->send(rendered, presentationTime);
    }
  }

  // The counter runs after the null-buffer return, so samples without an image get no number.
  // Frame 1 and every 900th frame are logged.
  const std::int64_t n = ++frameCounter_;
  if (n == 1 || n % kLogEveryFrames == 0) {
    bool flag;
    {
      std::lock_guard<std::mutex> hold(lock_);
      flag = sendToVirtualCamera_;
    }
    DebugLog::log("pipeline: frame " + std::to_string(n) + ", sendToVirtualCamera=" + logBool(flag));
  }

  // Odd frames end here: frame 1 may be sent and is logged but not previewed, and frame 2 gives
  // the first preview.
  if (n % 2 != 0) return;
  PixelBufferRef shown = untouched ? camera : rendered;
  if (!shown) {
    // Nothing was rendered for sending, because sending is off, there is no virtual camera, or the
    // render failed. The processed frame is drawn into the preview buffer instead, which is remade
    // only when the frame size changes.
    if (!previewFrame_ || previewFrame_->width() != camera->width() || previewFrame_->height() != camera->height()) {
      previewFrame_ = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, camera->width(), camera->height());
    }
    if (previewFrame_ && renderInto(*camera, snapshot, watermark, *previewFrame_)) shown = previewFrame_;
  }
  if (!shown) return;
  PreviewImage preview = PreviewImage::fromFrame(*shown, shown->width() > kPreviewHalvingWidth);
  if (preview.isNull()) return;
  // Through the weak pointer, a pipeline destroyed before the main queue runs the block simply
  // drops the preview.
  rt::DispatchQueue::main().async([weak = weak_from_this(), preview = std::move(preview)]() mutable {
    if (auto self = weak.lock()) self->publishPreview(std::move(preview));
  });
}

PixelBufferRef VideoPipeline::render(const PixelBuffer& camera, const VideoAdjustments& snapshot,
                                     const Watermark* watermark) {
  const std::pair<int, int> size{camera.width(), camera.height()};
  // poolDimensions_ is updated even when creating the pool fails. The null pool then makes the
  // next frame try again.
  if (!bufferPool_ || poolDimensions_ != size) {
    bufferPool_ = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, size.first, size.second);
    poolDimensions_ = size;
  }
  if (!bufferPool_) return nullptr;
  PixelBufferRef out = bufferPool_->createPixelBuffer();
  if (!out || !renderInto(camera, snapshot, watermark, *out)) return nullptr;
  return out;
}

bool VideoPipeline::renderInto(const PixelBuffer& camera, const VideoAdjustments& snapshot,
                               const Watermark* watermark, PixelBuffer& out) {
  // The segmentation looks at the camera's own buffer, never at the looked image; a failed
  // request leaves the frame without the background pass.
  PixelBufferRef mask;
  // A missing segmenter or a null mask hands the renderer nullptr, and that frame gets no
  // background pass.
  if (snapshot.needsBackgroundPass() && segmenter_) mask = segmenter_->personMask(camera);
  if (mask) personMasks_.fetch_add(1, std::memory_order_relaxed);
  return renderer_.render(camera, snapshot, mask.get(), watermark, out);
}

void VideoPipeline::publishPreview(PreviewImage image) {
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> hold(previewMutex_);
    previewImage_ = std::move(image);
    // The handler is copied under the lock and called after the lock is released. It can then call
    // previewImage(), which takes the same non-recursive mutex.
    changed = previewImageChanged_;
  }
  if (changed) changed();
}

}  // namespace orvella
