#include "platform/videocapture/FFmpeg.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvella {
namespace {

TEST(FFmpeg, LoadsEveryFunctionTheCaptureLayerCallsOnceForAllThreads) {
  // Threads that ask at the same time get the same, complete table.
  std::vector<std::future<const ff::Functions*>> askers;
  for (int i = 0; i < 4; ++i) askers.push_back(std::async(std::launch::async, [] { return ff::load(); }));
  const ff::Functions* functions = ff::load();
  ASSERT_TRUE(functions) << "the FFmpeg the program was built against cannot be loaded";
  for (auto& asker : askers) EXPECT_EQ(asker.get(), functions);
  std::vector<std::string> missing;
#define ORVELLA_FFMPEG_CHECK(name) \
  if (!functions->name) missing.push_back(#name);
  ORVELLA_FFMPEG_FUNCTIONS(ORVELLA_FFMPEG_CHECK)
#undef ORVELLA_FFMPEG_CHECK
  EXPECT_TRUE(missing.empty()) << missing.size() << " functions missing, the first " << missing.front();
  // The forwarding calls reach the library: a codec FFmpeg always has, by its name.
  EXPECT_STREQ(ff::avcodec_get_name(AV_CODEC_ID_MJPEG), "mjpeg");
}

bool avformatIsLoaded() {
  void* handle = ::dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

TEST(FFmpeg, APreloadSettledAtTheEndLeavesNothingHalfLoadedAndLoadingOnDemandStillWorks) {
  ASSERT_FALSE(avformatIsLoaded()) << "this test needs a process that has not loaded FFmpeg yet";
  ff::preload();
  ff::settlePreload();
  // Either the preload had begun and has finished, or it will never begin.
  const bool loadedBySettling = avformatIsLoaded();
  ff::preload();  // once settled, no later preload starts
  ff::settlePreload();
  EXPECT_EQ(avformatIsLoaded(), loadedBySettling);
  // A dropped preload does not keep the first use from loading the libraries.
  ASSERT_TRUE(ff::load());
  EXPECT_TRUE(avformatIsLoaded());
  EXPECT_STREQ(ff::avcodec_get_name(AV_CODEC_ID_H264), "h264");
}

// Whether libavutil, the first library a load opens, is mapped into this process.
bool avutilIsMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/libavutil.so") != std::string::npos) return true;
  }
  return false;
}

// A settle that meets a load under way waits for it, and the process may end right after: here it
// ends with this test, and its globals go with it, the settle's condition variable among them.
// ThreadSanitizer takes a notification still under way on the loading thread at that moment for
// a race (reported at the exit, which fails the test's process).
TEST(FFmpeg, ASettleWaitsForALoadUnderWayAndTheProcessMayEndRightAfter) {
  ASSERT_FALSE(avformatIsLoaded()) << "this test needs a process that has not loaded FFmpeg yet";
  ff::preload();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!avutilIsMapped() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(avutilIsMapped()) << "the load did not begin";
  ff::settlePreload();
  EXPECT_TRUE(avformatIsLoaded()) << "the settle did not wait for the load";
}

}  // namespace
}  // namespace orvella
