/*
 * Checks each frame message against its slot before handing out a buffer. A message with a
 * descriptor replaces the slot's memory once PixelBuffer::adopt accepts the descriptor and layout;
 * one without must name the memoryID and the exact layout the slot already holds, and gets the
 * kept buffer back. Every refusal goes through logRefusal, whose rate limiter drops lines beyond
 * its budget and reports how many it held back.
 */
#include "platform/mediaio/MediaIOFrameSlotReceiver.h"

#include <unistd.h>

#include "platform/oslog/OSLog.h"

namespace orvella {
namespace {

const OSLog& frameLog() {
  static const OSLog log("dev.tessaly.orvella.mediaio", "Frames");
  return log;
}

}  // namespace

void MediaIOFrameSlotReceiver::logRefusal(const MediaIOFrameRef& ref, const char* why) {
  std::uint64_t held = 0;
  // When the limiter refuses, the line is dropped; when it allows, held is set to the number of
  // refusals it held back since the last report.
  if (!refusals_.allow(&held)) return;
  frameLog().error("refused a frame's memory (slot %u, %dx%d): %s; %llu more refused since the last report",
                   ref.slot, ref.layout.width, ref.layout.height, why, static_cast<unsigned long long>(held));
}

// A difference in any listed field, whole-buffer or per-plane, means the memory is read
// differently, so the slot's buffer cannot be reused under the new layout.
bool sameLayout(const PixelBufferLayout& a, const PixelBufferLayout& b) {
  if (a.format != b.format || a.width != b.width || a.height != b.height || a.planeCount != b.planeCount ||
      a.totalBytes != b.totalBytes)
    return false;
  for (std::size_t i = 0; i < a.planes.size(); ++i) {
    const auto &p = a.planes[i], &q = b.planes[i];
    if (p.offset != q.offset || p.bytesPerRow != q.bytesPerRow || p.width != q.width || p.height != q.height ||
        p.bytesPerSample != q.bytesPerSample)
      return false;
  }
  return true;
}

PixelBufferRef MediaIOFrameSlotReceiver::receive(const MediaIOFrameRef& ref, int fd) {
  // Both checks come first: a slot index out of range, or a hasDescriptor flag that disagrees with
  // whether a descriptor actually came.
  if (ref.slot >= slots_.size() || ref.hasDescriptor != (fd >= 0)) {
    // Closed here because receive owns the descriptor in every case, refused ones included.
    if (fd >= 0) ::close(fd);
    logRefusal(ref, ref.slot >= slots_.size() ? "no such slot" : "the descriptor does not match the message");
    return nullptr;
  }
  Slot& slot = slots_[ref.slot];
  if (fd < 0) {
    // If the slot holds memoryID 7 and a message names 7 with a different bytesPerRow, it is
    // refused and the slot keeps its buffer.
    if (!slot.buffer || slot.memoryID != ref.memoryID || !sameLayout(slot.buffer->layout(), ref.layout)) {
      logRefusal(ref, "the slot holds no such memory in that layout");
      return nullptr;
    }
    return slot.buffer;
  }
  // adopt() checks the seals and that the memory is what the layout needs (a peer's memory is
  // mapped whole, so a huge sparse one is refused rather than mapped), and owns the descriptor.
  const char* why = nullptr;
  PixelBufferRef buffer = PixelBuffer::adopt(fd, ref.layout, &why);
  if (!buffer) {
    logRefusal(ref, why);
    return nullptr;
  }
  // The slot changes only after adopt succeeded, so a refused replacement leaves the old memory in
  // place; callers still holding the old buffer keep their reference.
  slot.memoryID = ref.memoryID;
  slot.buffer = buffer;
  return buffer;
}

}  // namespace orvella
