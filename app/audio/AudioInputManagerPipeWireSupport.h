#pragma once
// What the audio manager's tests in a real PipeWire session share: the built driver bundle,
// running the main queue while waiting, and finding a device by its UID. Tests only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/audio/devices/AudioHardware.h"
#include "platform/runtime/MainLoop.h"

namespace orvella::testing {

// The OrvellaMic.driver bundle the build made (its executable's folder is Contents/<platform>).
inline std::filesystem::path builtDriverBundle() {
  return std::filesystem::path(ORVELLA_TEST_DRIVER_EXECUTABLE_DIR).parent_path().parent_path();
}

// Runs the main queue (the manager's tick and reactions) until `done` or `limit`.
inline bool runMainUntil(const std::function<bool()>& done, rt::Duration limit) {
  auto main = rt::MainLoop::shared();
  for (auto until = rt::now() + limit; rt::now() < until;) {
    if (done()) return true;
    main->runUntil(rt::now() + std::chrono::milliseconds(20));
  }
  return done();
}

// The device of `uid` in `hw`, or 0.
inline AudioObjectID deviceID(AudioHardware& hw, const std::string& uid) {
  const AudioPropertyValue qualifier = uid;
  std::uint32_t id = 0;
  hw.getPropertyData(kAudioObjectSystemObject,
                     {kAudioHardwarePropertyTranslateUIDToDevice, kAudioObjectPropertyScopeGlobal, 0}, id, &qualifier);
  return id;
}

}  // namespace orvella::testing
