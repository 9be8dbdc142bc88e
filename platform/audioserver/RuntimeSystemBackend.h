#pragma once
// Routes the system services that plug-ins use (host clock, global queue) to the runtime's
// scheduler: host time is rt::now() in nanoseconds and queued work runs on rt's default global
// queue. Under a DeterministicLoop plug-ins therefore run on the test's virtual clock and their
// queued notices run inside runUntilIdle()/advance().
//
// Install one per process at a time (the audio-server host does); the destructor restores the
// built-in services. Construct and destroy on one thread.
#include <cstdint>

#include "platform/system/SystemServices.h"

namespace orvella::audioserver {

class RuntimeSystemBackend {
 public:
  RuntimeSystemBackend();
  ~RuntimeSystemBackend();
  RuntimeSystemBackend(const RuntimeSystemBackend&) = delete;
  RuntimeSystemBackend& operator=(const RuntimeSystemBackend&) = delete;

  // rt::now() as host ticks (nanoseconds since the clock's epoch).
  static std::uint64_t hostTimeNow();

 private:
  OrvellaSystemBackend backend_;
};

}  // namespace orvella::audioserver
