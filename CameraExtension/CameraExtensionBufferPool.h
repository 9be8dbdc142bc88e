#pragma once
// The extension's pool of '420v' buffers at one size, with an allocation threshold: when that
// many of its buffers are in use (held by the stream or its clients) it refuses another instead
// of growing.
//
// Threads: any; the in-use count is shared with the buffers handed out, which may be released
// on any thread after the pool is gone.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/video/PixelBuffer.h"

namespace orvella {

class CameraExtensionBufferPool {
 public:
  // Pixel-buffer pool statuses.
  static constexpr std::int32_t kSuccess = 0;
  static constexpr std::int32_t kAllocationFailed = -6662;
  static constexpr std::int32_t kWouldExceedAllocationThreshold = -6689;

  // None for sizes no buffer can have.
  static std::shared_ptr<CameraExtensionBufferPool> create(std::int32_t width, std::int32_t height);

  // A buffer of the pool; none, with the status, when `allocationThreshold` buffers are already
  // in use or memory cannot be had.
  PixelBufferRef createPixelBuffer(std::size_t allocationThreshold, std::int32_t& status);

  std::int32_t width() const { return pool_->width(); }
  std::int32_t height() const { return pool_->height(); }
  std::size_t inUseCount() const { return inUse_->load(); }

 private:
  explicit CameraExtensionBufferPool(std::shared_ptr<PixelBufferPool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<PixelBufferPool> pool_;
  std::shared_ptr<std::atomic<std::size_t>> inUse_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace orvella
