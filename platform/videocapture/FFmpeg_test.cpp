#include "platform/videocapture/FFmpeg.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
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

}  // namespace
}  // namespace orvella
