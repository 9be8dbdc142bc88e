/*
 * Fills an OrvellaSystemBackend with a null context, a clock callback that returns hostTimeNow()
 * and a dispatch callback that runs work on rt's default global queue, and installs it for this
 * object's lifetime.
 */
#include "platform/audioserver/RuntimeSystemBackend.h"

#include <chrono>

#include "platform/runtime/Dispatch.h"

namespace orvella::audioserver {

std::uint64_t RuntimeSystemBackend::hostTimeNow() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(rt::now().time_since_epoch()).count());
}

RuntimeSystemBackend::RuntimeSystemBackend()
    : backend_{nullptr, [](void*) { return hostTimeNow(); },
               [](void*, void* work, void (*function)(void*)) {
                 rt::DispatchQueue::global(rt::QoS::defaultQoS).async([work, function] { function(work); });
               }} {
  OrvellaSystem_SetBackend(&backend_);
}

// Unsets the backend before backend_, which was handed out by address, is destroyed.
RuntimeSystemBackend::~RuntimeSystemBackend() { OrvellaSystem_SetBackend(nullptr); }

}  // namespace orvella::audioserver
