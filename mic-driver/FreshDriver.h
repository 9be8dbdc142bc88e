#pragma once
// Test support: loads a private copy of the built OrvellaMic executable, so that every test
// starts from the driver's initial static state, and a host interface that records what the
// driver calls back. Tests only.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audioserver/AudioServerPlugIn.h"

namespace orvella::testing {

inline std::filesystem::path micDriverBundle() { return ORVELLA_MIC_DRIVER_BUNDLE; }

struct FreshDriver {
  void* handle = nullptr;
  hal::AudioServerPlugInFactoryFunction factory = nullptr;
  hal::AudioServerPlugInDriverRef ref = nullptr;

  // Loads a new copy; ref is the factory's answer for the plug-in type.
  static FreshDriver load() {
    static std::atomic<int> counter{0};
    const auto copy = std::filesystem::temp_directory_path() /
                      ("orvella-mic-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    std::filesystem::copy_file(micDriverBundle() / "Contents/MacOS/OrvellaMic", copy,
                               std::filesystem::copy_options::overwrite_existing);
    FreshDriver d;
    d.handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::filesystem::remove(copy);
    if (!d.handle) return d;
    d.factory = reinterpret_cast<hal::AudioServerPlugInFactoryFunction>(dlsym(d.handle, "OrvellaMic_Create"));
    if (d.factory) d.ref = static_cast<hal::AudioServerPlugInDriverRef>(d.factory(nullptr, &hal::kAudioServerPlugInTypeUUID));
    return d;
  }

  hal::AudioServerPlugInDriverInterface& table() const { return **ref; }
};

// A host interface that records the driver's callbacks. The interface is the first member, so
// the host reference the driver passes back leads to the recorder.
struct RecordingHost {
  struct Notice {
    hal::AudioObjectID object;
    std::vector<hal::AudioObjectPropertyAddress> addresses;
  };
  struct Request {
    hal::AudioObjectID device;
    std::uint64_t action;
  };

  hal::AudioServerPlugInHostInterface interface{&propertiesChanged, &requestConfigurationChange};
  std::vector<Notice> notices;
  std::vector<Request> requests;

  static hal::OSStatus propertiesChanged(hal::AudioServerPlugInHostRef host, hal::AudioObjectID object,
                                         std::uint32_t count, const hal::AudioObjectPropertyAddress* addresses) {
    auto* self = const_cast<RecordingHost*>(reinterpret_cast<const RecordingHost*>(host));
    self->notices.push_back({object, {addresses, addresses + count}});
    return 0;
  }
  static hal::OSStatus requestConfigurationChange(hal::AudioServerPlugInHostRef host, hal::AudioObjectID device,
                                                  std::uint64_t action, void*) {
    auto* self = const_cast<RecordingHost*>(reinterpret_cast<const RecordingHost*>(host));
    self->requests.push_back({device, action});
    return 0;
  }
};

}  // namespace orvella::testing
