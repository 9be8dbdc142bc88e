#pragma once
// Reference-counted pixel buffers in shared memory, pools of them, media time stamps and video
// sample buffers: what the frame path, the camera capture layer and the camera extension pass
// around.
//
// Every buffer's pixels live in a sealed memfd (size fixed once shared), so a buffer can cross to
// another process by handing over its descriptor and layout, without copying a pixel. Buffers are
// shared through std::shared_ptr; a pooled buffer returns to its pool when the last reference
// goes, and outlives the pool if the pool goes first.
//
// Threads: a PixelBuffer's layout is immutable; its pixels are written by whoever created or took
// it from a pool before it is shared, and only read afterwards. A pool may be used from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvella {

// Four-character pixel format codes.
enum class PixelFormat : std::uint32_t {
  // '420v': 8-bit bi-planar 4:2:0, video range (luma 16...235, chroma 16...240), BT.709.
  yuv420BiPlanarVideoRange = 0x34323076,
  // 'BGRA': 32-bit, bytes B, G, R, A.
  bgra32 = 0x42475241,
  // 'L008': one 8-bit component (masks).
  oneComponent8 = 0x4C303038,
};

struct PlaneLayout {
  std::size_t offset = 0;       // from the start of the buffer's memory
  std::size_t bytesPerRow = 0;  // padded row stride
  int width = 0;                // in samples of this plane (a CbCr pair counts as one)
  int height = 0;
  int bytesPerSample = 1;
};

// Everything needed to interpret a buffer's memory; what crosses a process boundary beside the fd.
struct PixelBufferLayout {
  PixelFormat format = PixelFormat::yuv420BiPlanarVideoRange;
  int width = 0;
  int height = 0;
  int planeCount = 0;
  std::array<PlaneLayout, 2> planes{};
  std::size_t totalBytes = 0;

  // Padding a row may carry beyond what its samples need, in a layout from another process.
  static constexpr std::size_t kMaxRowPadding = 512;
  // Memory beyond the padded rows that a buffer may bring along (page rounding, plane gaps).
  static constexpr std::size_t kMaxExtraBytes = 64 * 1024;

  // The layout our buffers use: rows padded to 64 bytes, planes 64-byte aligned. None for sizes
  // that are not positive, odd sizes of a 4:2:0 format's chroma are rounded up.
  static std::optional<PixelBufferLayout> make(PixelFormat format, int width, int height);
  // True when the layout is self-consistent and `memoryBytes` is what its format and size need:
  // the planes are those of the format and size, every row stride holds its samples with at most
  // kMaxRowPadding to spare, every plane lies inside `totalBytes`, which fits in the memory, and
  // the memory is no larger than the padded planes plus kMaxExtraBytes (a receiver maps it whole).
  bool isValid(std::size_t memoryBytes) const;
  // The most memory a valid layout of this format and size may come with; 0 for an invalid size.
  std::size_t maxMemoryBytes() const;
};

class PixelBufferPool;

class PixelBuffer {
 public:
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  // A new buffer in its own shared memory; none when memory cannot be had.
  static std::shared_ptr<PixelBuffer> create(PixelFormat format, int width, int height);
  // Maps memory received from another process. Checks that the descriptor is a memfd sealed
  // against resizing whose size is what the layout needs (isValid); takes ownership of fd either
  // way. On refusal `why`, when given, says what did not check out.
  static std::shared_ptr<PixelBuffer> adopt(int fd, const PixelBufferLayout& layout, const char** why = nullptr);

  PixelFormat format() const { return layout_.format; }
  int width() const { return layout_.width; }
  int height() const { return layout_.height; }
  int planeCount() const { return layout_.planeCount; }
  const PixelBufferLayout& layout() const { return layout_; }

  std::uint8_t* baseAddress(int plane) { return memory_ + layout_.planes[static_cast<std::size_t>(plane)].offset; }
  const std::uint8_t* baseAddress(int plane) const {
    return memory_ + layout_.planes[static_cast<std::size_t>(plane)].offset;
  }
  std::size_t bytesPerRow(int plane) const { return layout_.planes[static_cast<std::size_t>(plane)].bytesPerRow; }
  int planeWidth(int plane) const { return layout_.planes[static_cast<std::size_t>(plane)].width; }
  int planeHeight(int plane) const { return layout_.planes[static_cast<std::size_t>(plane)].height; }

  // The shared-memory descriptor (owned by the buffer; dup() it to hand it on).
  int fd() const { return fd_; }
  // Stable identity of the memory for the buffer's lifetime (lets a receiver cache mappings).
  std::uint64_t memoryID() const { return memoryID_; }

 private:
  friend class PixelBufferPool;
  PixelBuffer(int fd, std::uint8_t* memory, std::size_t mapped, const PixelBufferLayout& layout);

  int fd_;
  std::uint8_t* memory_;
  std::size_t mapped_;
  PixelBufferLayout layout_;
  std::uint64_t memoryID_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// Buffers of one format and size, reused once released. Buffers handed out stay valid after the
// pool is destroyed (they are then freed instead of returned).
class PixelBufferPool {
 public:
  // None for an invalid size.
  static std::shared_ptr<PixelBufferPool> create(PixelFormat format, int width, int height);

  // A free buffer of the pool, or a new one; none when memory cannot be had.
  PixelBufferRef createPixelBuffer();

  PixelFormat format() const { return layout_.format; }
  int width() const { return layout_.width; }
  int height() const { return layout_.height; }
  // Buffers made so far (in use or free).
  std::size_t allocatedCount() const;

  struct Shared;

 private:
  explicit PixelBufferPool(const PixelBufferLayout& layout);
  PixelBufferLayout layout_;
  std::shared_ptr<Shared> shared_;
};

// A rational time stamp (value / timescale seconds); invalid when timescale is 0.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;

  static MediaTime invalid() { return {}; }
  static MediaTime fromSeconds(double seconds, std::int32_t timescale = 1'000'000'000);
  bool isValid() const { return timescale > 0; }
  double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }
  friend bool operator==(const MediaTime& a, const MediaTime& b) = default;
};

// The host clock: monotonic seconds from the process's runtime clock (virtual in tests).
MediaTime hostTimeNow();

// One video frame with its timing. imageBuffer may be null (a sample without an image).
struct VideoSampleBuffer {
  PixelBufferRef imageBuffer;
  MediaTime presentationTimeStamp;
  MediaTime duration;
  MediaTime decodeTimeStamp;
};

}  // namespace orvella
