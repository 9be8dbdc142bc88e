#include "platform/mediaio/MediaIOFrameSlotReceiver.h"

#include <sys/stat.h>
#include <unistd.h>

namespace orvella {
namespace {

// Slack allowed past the layout's end: a peer's memory is mapped whole, so an oversized one
// (a huge sparse memfd) is refused rather than mapped.
constexpr std::size_t kSlackBytes = 1 << 16;

}  // namespace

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
  if (ref.slot >= slots_.size() || ref.hasDescriptor != (fd >= 0)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  Slot& slot = slots_[ref.slot];
  if (fd < 0) {
    if (!slot.buffer || slot.memoryID != ref.memoryID || !sameLayout(slot.buffer->layout(), ref.layout)) return nullptr;
    return slot.buffer;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0 ||
      static_cast<std::size_t>(st.st_size) > ref.layout.totalBytes + kSlackBytes) {
    ::close(fd);
    return nullptr;
  }
  // adopt() checks the seals, the size and the layout, and owns the descriptor from here on.
  PixelBufferRef buffer = PixelBuffer::adopt(fd, ref.layout);
  if (!buffer) return nullptr;
  slot.memoryID = ref.memoryID;
  slot.buffer = buffer;
  return buffer;
}

}  // namespace orvella
