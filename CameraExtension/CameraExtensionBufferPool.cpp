#include "CameraExtension/CameraExtensionBufferPool.h"

namespace orvella {

std::shared_ptr<CameraExtensionBufferPool> CameraExtensionBufferPool::create(std::int32_t width, std::int32_t height) {
  auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
  if (!pool) return nullptr;
  return std::shared_ptr<CameraExtensionBufferPool>(new CameraExtensionBufferPool(std::move(pool)));
}

PixelBufferRef CameraExtensionBufferPool::createPixelBuffer(std::size_t allocationThreshold, std::int32_t& status) {
  // Claim a place first, so that two threads cannot both pass the threshold.
  if (inUse_->fetch_add(1) >= allocationThreshold) {
    inUse_->fetch_sub(1);
    status = kWouldExceedAllocationThreshold;
    return nullptr;
  }
  PixelBufferRef buffer = pool_->createPixelBuffer();
  if (!buffer) {
    inUse_->fetch_sub(1);
    status = kAllocationFailed;
    return nullptr;
  }
  status = kSuccess;
  struct Held {
    PixelBufferRef buffer;
    std::shared_ptr<std::atomic<std::size_t>> inUse;
    ~Held() {
      buffer.reset();  // back to the pool before the place is given up
      inUse->fetch_sub(1);
    }
  };
  std::shared_ptr<Held> held(new Held{std::move(buffer), inUse_});
  PixelBuffer* raw = held->buffer.get();
  return PixelBufferRef(std::move(held), raw);
}

}  // namespace orvella
