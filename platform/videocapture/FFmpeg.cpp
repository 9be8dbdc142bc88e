#include "platform/videocapture/FFmpeg.h"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/runtime/Dispatch.h"

namespace orvella::ff {
namespace {

#define ORVELLA_FFMPEG_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

const Functions* loadOnce() {
  // The versions the program was built against, each library before the ones that use it.
  const char* const libraries[] = {
      ORVELLA_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
      ORVELLA_FFMPEG_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
      ORVELLA_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
      ORVELLA_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
  };
  void* handles[4] = {};
  for (int i = 0; i < 4; ++i) {
    // Kept for the life of the process.
    handles[i] = ::dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) return nullptr;
  }
  auto find = [&](const char* name) -> void* {
    for (void* handle : handles) {
      if (void* symbol = ::dlsym(handle, name)) return symbol;
    }
    return nullptr;
  };
  static Functions functions;
#define ORVELLA_FFMPEG_RESOLVE(name)                                                  \
  functions.name = reinterpret_cast<decltype(&::name)>(find(#name));                  \
  if (!functions.name) return nullptr;
  ORVELLA_FFMPEG_FUNCTIONS(ORVELLA_FFMPEG_RESOLVE)
#undef ORVELLA_FFMPEG_RESOLVE
  return &functions;
}

enum class PreloadState { idle, queued, loading, settled };
std::mutex gPreloadMutex;
std::condition_variable gPreloadSettled;
PreloadState gPreload = PreloadState::idle;

}  // namespace

const Functions* load() {
  static const Functions* const loaded = loadOnce();
  return loaded;
}

void preload() {
  {
    std::lock_guard lock(gPreloadMutex);
    if (gPreload != PreloadState::idle) return;
    gPreload = PreloadState::queued;
  }
  rt::DispatchQueue::global(rt::QoS::background).async([] {
    {
      std::lock_guard lock(gPreloadMutex);
      if (gPreload != PreloadState::queued) return;  // settled before it began
      gPreload = PreloadState::loading;
    }
    load();
    // Told under the lock: settlePreload() returns only once it has the lock again, so the
    // program cannot end (and its globals go, this condition variable among them) while the
    // notification is still under way here.
    std::lock_guard lock(gPreloadMutex);
    gPreload = PreloadState::settled;
    gPreloadSettled.notify_all();
  });
}

void settlePreload() {
  std::unique_lock lock(gPreloadMutex);
  if (gPreload != PreloadState::loading) {
    gPreload = PreloadState::settled;
    return;
  }
  gPreloadSettled.wait(lock, [] { return gPreload == PreloadState::settled; });
}

}  // namespace orvella::ff
