/*
 * Counts heap allocations by replacing malloc and its kin with forwarders to glibc's __libc_ entry
 * points, which call note() first. Two thread-local flags choose what is counted: tCounting for
 * allocationsDuring on the calling thread, and tCountingShared for the atomic process-wide total.
 * Under ORVELLA_SANITIZED the replacements are left out and allocationsDuring only runs the block,
 * returning 0.
 */
#include "platform/testing/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace orvella::testing {

namespace {
// The initial-exec model lets malloc read these flags at a fixed offset, with no lazy TLS setup
// that could itself allocate.
__attribute__((tls_model("initial-exec"))) thread_local bool tCounting = false;
__attribute__((tls_model("initial-exec"))) thread_local std::size_t tCount = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool tCountingShared = false;
std::atomic<std::size_t> gSharedCount{0};
}  // namespace

void countAllocationsOnThisThread(bool on) { tCountingShared = on; }
std::size_t allocationsOnCountedThreads() { return gSharedCount.load(); }

#ifdef ORVELLA_SANITIZED

bool allocationCounterAvailable() { return false; }
std::size_t allocationsDuring(const std::function<void()>& block) {
  block();
  return 0;
}

#else

bool allocationCounterAvailable() { return true; }

std::size_t allocationsDuring(const std::function<void()>& block) {
  // The count starts from zero on each call, so it covers only this block.
  tCount = 0;
  tCounting = true;
  block();
  tCounting = false;
  return tCount;
}

namespace {
void note() {
  if (tCounting) ++tCount;
  // Both flags may be on at once; the allocation then adds to both counts.
  if (tCountingShared) gSharedCount.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#endif

}  // namespace orvella::testing

#ifndef ORVELLA_SANITIZED
// glibc's own entry points, which a replacement allocator may forward to.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  orvella::testing::note();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  orvella::testing::note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  orvella::testing::note();
  return __libc_realloc(p, n);
}
// Frees are forwarded without counting, since only allocations are counted.
void free(void* p) { __libc_free(p); }
void* memalign(std::size_t alignment, std::size_t n) {
  orvella::testing::note();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  orvella::testing::note();
  // Served by memalign, like the memalign entry above.
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  orvella::testing::note();
  // The alignment must be a power of two and a multiple of sizeof(void*): 24 fails as not a power
  // of two, and 4 fails on 64-bit. The attempt is counted even when it is refused.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, n);
  // On failure *out is left untouched.
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif
