/*
 * Backs pixel buffers with sealed, mapped memfds and describes their planes with
 * PixelBufferLayout. make() computes the layout for a new buffer; isValid() bounds a layout that
 * arrives with a descriptor from another process before adopt() maps it read-only. A pool keeps
 * released memory in a shared free list that its buffers' deleters reach through a weak_ptr, so a
 * buffer freed after its pool is gone is unmapped instead. MediaTime helpers turn seconds and the
 * runtime clock into nanosecond-scale stamps.
 */
#include "platform/video/PixelBuffer.h"

#include <atomic>
#include <cmath>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime/Dispatch.h"

namespace orvella {
namespace {

constexpr std::size_t kAlign = 64;
// Caps each side so byte counts stay modest: 16384 × 16384 × 4 bytes is 1 GiB.
constexpr int kMaxDimension = 16384;

// Rounds up to a multiple of 64: 641 becomes 704, 1920 stays 1920.
std::size_t alignUp(std::size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

// Ids start at 1 and come from one counter for every buffer, pooled or not; fetch_add keeps them
// unique across threads.
std::uint64_t nextMemoryID() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

struct Memory {
  int fd = -1;
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  std::uint64_t id = 0;
};

// A sealed memfd of `size` bytes, mapped read-write.
std::optional<Memory> allocate(std::size_t size) {
  int fd = ::memfd_create("orvella-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::nullopt;
  // Sealing against shrink and grow fixes the size, so a process that maps all of it cannot have
  // pages cut from under it; F_SEAL_SEAL stops any further seal being added. Any failure closes
  // the descriptor.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  return Memory{fd, static_cast<std::uint8_t*>(p), size, nextMemoryID()};
}

// Each field is checked, so a Memory whose descriptor and mapping were handed back to a pool frees
// nothing.
void release(const Memory& m) {
  if (m.base) ::munmap(m.base, m.size);
  if (m.fd >= 0) ::close(m.fd);
}

}  // namespace

std::optional<PixelBufferLayout> PixelBufferLayout::make(PixelFormat format, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return std::nullopt;
  PixelBufferLayout l;
  l.format = format;
  l.width = width;
  l.height = height;
  switch (format) {
    case PixelFormat::yuv420BiPlanarVideoRange: {
      l.planeCount = 2;
      l.planes[0] = PlaneLayout{0, alignUp(static_cast<std::size_t>(width)), width, height, 1};
      const int cw = (width + 1) / 2, ch = (height + 1) / 2;
      // For 1920×1080 the luma row is 1920 bytes and the plane 2073600; the chroma plane starts
      // there with 960×540 pairs in 1920-byte rows, giving 3110400 bytes in all.
      const std::size_t lumaBytes = alignUp(l.planes[0].bytesPerRow * static_cast<std::size_t>(height));
      l.planes[1] = PlaneLayout{lumaBytes, alignUp(static_cast<std::size_t>(cw) * 2), cw, ch, 2};
      l.totalBytes = lumaBytes + alignUp(l.planes[1].bytesPerRow * static_cast<std::size_t>(ch));
      break;
    }
    case PixelFormat::bgra32:
      l.planeCount = 1;
      l.planes[0] = PlaneLayout{0, alignUp(static_cast<std::size_t>(width) * 4), width, height, 4};
      l.totalBytes = alignUp(l.planes[0].bytesPerRow * static_cast<std::size_t>(height));
      break;
    case PixelFormat::oneComponent8:
      l.planeCount = 1;
      l.planes[0] = PlaneLayout{0, alignUp(static_cast<std::size_t>(width)), width, height, 1};
      l.totalBytes = alignUp(l.planes[0].bytesPerRow * static_cast<std::size_t>(height));
      break;
    default:
      return std::nullopt;
  }
  return l;
}

std::size_t PixelBufferLayout::maxMemoryBytes() const {
  auto expected = make(format, width, height);
  if (!expected) return 0;
  // For 1920×1080 in '420v' this is 65536 + (1920 + 512) × 1080 + (1920 + 512) × 540 = 4005376
  // bytes.
  std::size_t bytes = kMaxExtraBytes;
  for (int p = 0; p < expected->planeCount; ++p) {
    const PlaneLayout& plane = expected->planes[static_cast<std::size_t>(p)];
    const std::size_t row = static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.bytesPerSample);
    bytes += (row + kMaxRowPadding) * static_cast<std::size_t>(plane.height);
  }
  return bytes;
}

bool PixelBufferLayout::isValid(std::size_t memoryBytes) const {
  auto expected = make(format, width, height);
  if (!expected || planeCount != expected->planeCount) return false;
  if (totalBytes > memoryBytes || memoryBytes > maxMemoryBytes()) return false;
  for (int p = 0; p < planeCount; ++p) {
    const PlaneLayout& got = planes[static_cast<std::size_t>(p)];
    const PlaneLayout& want = expected->planes[static_cast<std::size_t>(p)];
    if (got.width != want.width || got.height != want.height || got.bytesPerSample != want.bytesPerSample) return false;
    const std::size_t row = static_cast<std::size_t>(got.width) * static_cast<std::size_t>(got.bytesPerSample);
    if (got.bytesPerRow < row || got.bytesPerRow > row + kMaxRowPadding) return false;
    // The plane must lie inside the layout's bytes; checked without overflow.
    if (got.offset > totalBytes) return false;
    // bytesPerRow is at least the row's samples and so never zero here; dividing the room left
    // after the offset avoids multiplying height by stride.
    if (static_cast<std::size_t>(got.height) > (totalBytes - got.offset) / got.bytesPerRow) return false;
  }
  return true;
}

PixelBuffer::PixelBuffer(int fd, std::uint8_t* memory, std::size_t mapped, const PixelBufferLayout& layout)
    : fd_(fd), memory_(memory), mapped_(mapped), layout_(layout), memoryID_(nextMemoryID()) {}

PixelBuffer::~PixelBuffer() { release(Memory{fd_, memory_, mapped_, memoryID_}); }

std::shared_ptr<PixelBuffer> PixelBuffer::create(PixelFormat format, int width, int height) {
  auto layout = PixelBufferLayout::make(format, width, height);
  if (!layout) return nullptr;
  auto memory = allocate(layout->totalBytes);
  if (!memory) return nullptr;
  auto* buffer = new PixelBuffer(memory->fd, memory->base, memory->size, *layout);
  // The id of the memory replaces the constructor's, so a pooled buffer built again on recycled
  // memory reports the same memoryID as before.
  buffer->memoryID_ = memory->id;
  return std::shared_ptr<PixelBuffer>(buffer);
}

std::shared_ptr<PixelBuffer> PixelBuffer::adopt(int fd, const PixelBufferLayout& layout, const char** why) {
  auto refuse = [&](const char* reason) -> std::shared_ptr<PixelBuffer> {
    if (why) *why = reason;
    if (fd >= 0) ::close(fd);
    return nullptr;
  };
  if (fd < 0) return refuse("no descriptor");
  struct stat st {};
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // F_GET_SEALS fails on files that do not support sealing, which turns away descriptors that are
  // not memfds.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || seals < 0) return refuse("not shared memory");
  if (!(seals & F_SEAL_SHRINK)) return refuse("its size is not sealed");
  if (!layout.isValid(static_cast<std::size_t>(st.st_size))) {
    return refuse("its size or layout is not what the picture's format, size and strides need");
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // A received frame is only read.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return refuse("it cannot be mapped");
  return std::shared_ptr<PixelBuffer>(new PixelBuffer(fd, static_cast<std::uint8_t*>(p), size, layout));
}

// Held by the pool and only weakly by its buffers' deleters, so releasing a buffer can tell
// whether the pool still exists.
struct PixelBufferPool::Shared {
  std::mutex mutex;
  std::vector<Memory> free;
  std::size_t allocated = 0;
  bool alive = true;

  ~Shared() {
    for (const auto& m : free) release(m);
  }
};

PixelBufferPool::PixelBufferPool(const PixelBufferLayout& layout)
    : layout_(layout), shared_(std::make_shared<Shared>()) {}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(PixelFormat format, int width, int height) {
  auto layout = PixelBufferLayout::make(format, width, height);
  if (!layout) return nullptr;
  return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(*layout));
}

PixelBufferRef PixelBufferPool::createPixelBuffer() {
  std::optional<Memory> memory;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->free.empty()) {
      memory = shared_->free.back();
      shared_->free.pop_back();
    }
  }
  // Allocation happens outside the lock, and the count rises only once the memory exists.
  if (!memory) {
    memory = allocate(layout_.totalBytes);
    if (!memory) return nullptr;
    std::lock_guard lock(shared_->mutex);
    ++shared_->allocated;
  }
  auto* buffer = new PixelBuffer(memory->fd, memory->base, memory->size, layout_);
  buffer->memoryID_ = memory->id;
  std::weak_ptr<Shared> pool = shared_;
  // Handing the memory back and clearing fd_ and memory_ leaves the destructor nothing to release;
  // if the pool is gone, delete unmaps and closes as usual.
  return PixelBufferRef(buffer, [pool](PixelBuffer* b) {
    if (auto shared = pool.lock()) {
      std::lock_guard lock(shared->mutex);
      shared->free.push_back(Memory{b->fd_, b->memory_, b->mapped_, b->memoryID_});
      b->fd_ = -1;
      b->memory_ = nullptr;
    }
    delete b;
  });
}

std::size_t PixelBufferPool::allocatedCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->allocated;
}

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  // 1.5 seconds at the default timescale gives value 1500000000; NaN, infinity or a timescale of 0
  // or less give an invalid time.
  if (!std::isfinite(seconds) || timescale <= 0) return invalid();
  return MediaTime{static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale};
}

MediaTime hostTimeNow() {
  // Nanoseconds since the runtime clock's epoch, at timescale 1000000000.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rt::now().time_since_epoch()).count();
  return MediaTime{ns, 1'000'000'000};
}

}  // namespace orvella
