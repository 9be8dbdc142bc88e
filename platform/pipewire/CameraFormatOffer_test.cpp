// What a camera node offers for pictures of one size: that size first, the common smaller sizes of
// its shape, 640 x 480 always; and the text a client whose request is refused is told.
#include "platform/pipewire/CameraFormatOffer.h"

#include <gtest/gtest.h>

namespace orvella::pipewire {
namespace {

TEST(CameraFormatOfferTest, TheActiveSizeFirstThenSmallerSizesOfItsShapeAnd640x480) {
  using Sizes = std::vector<CameraPictureSize>;
  struct Case {
    int width, height;
    Sizes sizes;
  };
  const Case cases[] = {
      {1920, 1080, Sizes{{1920, 1080}, {1280, 720}, {960, 540}, {640, 360}, {320, 180}, {640, 480}}},
      {1280, 720, Sizes{{1280, 720}, {960, 540}, {640, 360}, {320, 180}, {640, 480}}},
      {3840, 2160, Sizes{{3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {960, 540}, {640, 360}, {320, 180}, {640, 480}}},
      {640, 480, Sizes{{640, 480}, {320, 240}, {160, 120}}},              // 640 x 480 only once
      {1280, 800, Sizes{{1280, 800}, {640, 400}, {640, 480}}},             // 16:10
      {1000, 1000, Sizes{{1000, 1000}, {640, 480}}},                       // a shape of no common size
      {320, 180, Sizes{{320, 180}, {640, 480}}},                           // 640 x 480 even when larger
      {0, 1080, Sizes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(offeredCameraSizes(c.width, c.height), c.sizes);
  }
}

TEST(CameraFormatOfferTest, ARefusedClientIsToldWhatIsOffered) {
  EXPECT_EQ(describeCameraOffer(1280, 720), "NV12, I420 or YUY2 at 1280x720, 960x540, 640x360, 320x180 or 640x480, 30 or 15 fps");
}

}  // namespace
}  // namespace orvella::pipewire
