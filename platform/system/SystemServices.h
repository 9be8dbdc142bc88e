#pragma once
// The operating-system services that the audio server and the plug-ins it loads share: a
// monotonic host clock with its time base, and a default-priority background queue for work
// that must not run inside the caller. They live in one shared library per process, so that the
// host and every plug-in it loads see the same clock and the same queue.
//
// Threads: every function may be called from any thread, also from real-time I/O threads
// (HostTime never blocks or allocates). A process may install its own backend (the audio-server
// host routes both services to its scheduler, so that tests drive plug-ins on a virtual clock);
// it installs it before loading plug-ins and removes it only after they stopped calling.
#include <cstdint>

extern "C" {

struct OrvellaSystemBackend {
  void* context;
  // Host clock ticks; monotonic.
  std::uint64_t (*hostTime)(void* context);
  // Runs function(work) later, never inside this call.
  void (*dispatchAsync)(void* context, void* work, void (*function)(void* work));
};

// Current host time in ticks.
std::uint64_t OrvellaSystem_HostTime();
// Ticks to nanoseconds: ns = ticks * numerator / denominator.
void OrvellaSystem_HostTimeBase(std::uint32_t* numerator, std::uint32_t* denominator);
// Queues function(work) on the default-priority global queue.
void OrvellaSystem_DispatchGlobalAsync(void* work, void (*function)(void* work));
// Installs a backend (kept by pointer; it must outlive its use); null restores the built-in one:
// the monotonic clock in nanoseconds and a background worker thread.
void OrvellaSystem_SetBackend(const OrvellaSystemBackend* backend);

}  // extern "C"
