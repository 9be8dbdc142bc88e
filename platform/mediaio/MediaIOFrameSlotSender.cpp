/*
 * Maps each memory to a slot by least recent use, with a counter as the clock; memoryID 0 never
 * matches, so it always claims a slot and sends its descriptor.
 */
#include "platform/mediaio/MediaIOFrameSlotSender.h"

namespace orvella {

MediaIOFrameSlotSender::Assignment MediaIOFrameSlotSender::assign(std::uint64_t memoryID) {
  // Advances on every call, so the slot touched now holds the newest use.
  ++clock_;
  std::uint32_t oldest = 0;
  for (std::uint32_t i = 0; i < slots_.size(); ++i) {
    if (memoryID != 0 && slots_[i].memoryID == memoryID) {
      slots_[i].lastUse = clock_;
      return {i, false};
    }
    // Unused slots have lastUse 0 and win first; ties keep the lowest index.
    if (slots_[i].lastUse < slots_[oldest].lastUse) oldest = i;
  }
  slots_[oldest] = Slot{memoryID, clock_};
  return {oldest, true};
}

void MediaIOFrameSlotSender::forget(std::uint32_t slot) {
  if (slot < slots_.size()) slots_[slot] = Slot{};
}

}  // namespace orvella
