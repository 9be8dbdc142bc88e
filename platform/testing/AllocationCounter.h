#pragma once
// Tests only: counts heap allocations made by the calling thread while a block runs, to show
// that a real-time path allocates nothing. Linking this library replaces malloc and its kin in
// the test program with counting forwarders to the C library's allocator; sanitizer builds,
// which replace malloc themselves, get no counter (available() is false).
#include <cstddef>
#include <functional>

namespace orvella::testing {

bool allocationCounterAvailable();
// Heap allocations (malloc, calloc, realloc, aligned forms, and so operator new) made by this
// thread while `block` ran.
std::size_t allocationsDuring(const std::function<void()>& block);

// For threads the test does not own (a device's I/O thread): from the call with `on` true until
// the one with false, allocations of the calling thread add to one process-wide count.
void countAllocationsOnThisThread(bool on);
std::size_t allocationsOnCountedThreads();

}  // namespace orvella::testing
