#pragma once
// The receiving side's frame slots: the shared memory a peer has handed over, mapped read-only
// and kept for reuse. Checks everything a peer says about a frame before any pixel is touched.
//
// Threads: not thread-safe; its owner guards it.
#include <array>
#include <cstdint>

#include "platform/mediaio/MediaIOProtocol.h"

namespace orvella {

class MediaIOFrameSlotReceiver {
 public:
  // The buffer a frame message refers to. With a descriptor (owned by this call in every case)
  // the slot's memory is replaced after the descriptor and layout pass the checks; without one
  // the slot must already hold the named memory in the same layout. None when a check fails.
  PixelBufferRef receive(const MediaIOFrameRef& ref, int fd);

 private:
  struct Slot {
    std::uint64_t memoryID = 0;
    PixelBufferRef buffer;
  };
  std::array<Slot, kMediaIOFrameSlotCount> slots_{};
};

// True when two layouts describe the same memory the same way.
bool sameLayout(const PixelBufferLayout& a, const PixelBufferLayout& b);

}  // namespace orvella
