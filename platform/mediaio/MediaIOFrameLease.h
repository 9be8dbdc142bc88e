#pragma once
// A received frame's buffer that tells its sender when the last reference to it goes, so the
// sender may reuse the memory only once nobody reads it any more.
#include <functional>
#include <memory>

#include "platform/video/PixelBuffer.h"

namespace orvella {

// A reference to `mapping` whose end (the last copy dropped, on whichever thread) runs `released`.
inline PixelBufferRef makeFrameLease(PixelBufferRef mapping, std::function<void()> released) {
  struct Lease {
    PixelBufferRef mapping;
    std::function<void()> released;
    ~Lease() {
      if (released) released();
    }
  };
  std::shared_ptr<Lease> lease(new Lease{std::move(mapping), std::move(released)});
  PixelBuffer* raw = lease->mapping.get();
  return PixelBufferRef(std::move(lease), raw);
}

}  // namespace orvella
