#pragma once
// The receiving side's frame slots: the shared memory a peer has handed over, mapped read-only
// and kept for reuse. Checks everything a peer says about a frame before any pixel is touched.
//
// Threads: not thread-safe; its owner guards it.
#include <array>
#include <chrono>
#include <cstdint>

#include "platform/mediaio/MediaIOProtocol.h"
#include "platform/oslog/LogRateLimiter.h"

namespace orvella {

class MediaIOFrameSlotReceiver {
 public:
  // The buffer a frame message refers to. With a descriptor (owned by this call in every case)
  // the slot's memory is replaced after the descriptor and layout pass the checks; without one
  // the slot must already hold the named memory in the same layout. None when a check fails; the
  // refusal is logged (a peer that sends one bad frame usually sends a stream of them: three
  // lines, then one a minute saying how many were held back), and the slots stay as they were.
  PixelBufferRef receive(const MediaIOFrameRef& ref, int fd);

 private:
  void logRefusal(const MediaIOFrameRef& ref, const char* why);

  struct Slot {
    std::uint64_t memoryID = 0;
    PixelBufferRef buffer;
  };
  std::array<Slot, kMediaIOFrameSlotCount> slots_{};
  LogRateLimiter refusals_{3, std::chrono::minutes(1)};
};

// True when two layouts describe the same memory the same way.
bool sameLayout(const PixelBufferLayout& a, const PixelBufferLayout& b);

}  // namespace orvella
