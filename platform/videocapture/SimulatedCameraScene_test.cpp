/*
 * Exercises the simulated camera scene through what it renders into '420v' buffers and through its
 * portrait loader. Two helpers read the luma plane and compare both planes row by row. The first
 * test renders the drawn and the standard person at repeated and nearby moments. The second checks
 * the portrait's alpha against its reference mask, but only when the shared fixtures are present.
 */
#include "platform/videocapture/SimulatedCameraScene.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/SharedFixtures.h"

namespace orvella {
namespace {

// Averages luma over the half-open rectangle [x0,x1) by [y0,y1), stepping rows by bytesPerRow so
// row padding is never counted; for example 150..170 by 110..130 averages 400 samples.
double meanLuma(const PixelBuffer& b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += b.baseAddress(0)[static_cast<std::size_t>(y) * b.bytesPerRow(0) + x];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

// Compares only the visible bytes of each row, and plane sizes are read from `a` alone, so both
// buffers must be the same size. The chroma plane holds interleaved Cb/Cr pairs, which is why its
// width counts twice.
bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
  for (int p = 0; p < 2; ++p) {
    for (int y = 0; y < a.planeHeight(p); ++y) {
      if (std::memcmp(a.baseAddress(p) + y * a.bytesPerRow(p), b.baseAddress(p) + y * b.bytesPerRow(p),
                      static_cast<std::size_t>(a.planeWidth(p) * (p == 0 ? 1 : 2))) != 0) {
        return false;
      }
    }
  }
  return true;
}

TEST(SimulatedCameraScene, APersonStandsInFrontOfAWallAndEveryMomentLooksDifferent) {
  for (auto person : {SimulatedCameraScene::drawnPerson(), SimulatedCameraScene::standardPerson()}) {
    SimulatedCameraScene scene(320, 180, person);
    auto a = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 320, 180);
    auto b = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 320, 180);
    auto c = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 320, 180);
    // A frame depends only on its time: the same moment must give identical pixels in both planes,
    // while 0.2 s later must differ somewhere.
    scene.render(10.0, *a);
    scene.render(10.0, *b);
    scene.render(10.2, *c);
    EXPECT_TRUE(samePixels(*a, *b)) << "a moment renders the same every time";
    EXPECT_FALSE(samePixels(*a, *c)) << "the scene moves";
    // A lit picture, not the extension's dark placeholder; the person differs from the wall beside it.
    const double whole = meanLuma(*a, 0, 0, 320, 180);
    EXPECT_GT(whole, 70);
    EXPECT_LT(whole, 200);
    // A 20 by 20 patch at mid-width below the vertical centre, where the person stands, against a
    // patch at the same height near the right edge that shows bare wall.
    const double centre = meanLuma(*a, 150, 110, 170, 130);
    const double wall = meanLuma(*a, 290, 110, 310, 130);
    EXPECT_GT(std::abs(centre - wall), 8) << "centre " << centre << " wall " << wall;
  }
}

TEST(SimulatedCameraScene, ThePortraitIsCutOutAlongItsMask) {
  const auto folder = std::filesystem::path(ORVELLA_SHARED_DIR) / "models" / "segmentation" / "golden";
  auto portrait = SimulatedCameraScene::portraitPerson(folder);
  if (!portrait) ORVELLA_SHARED_FIXTURE_MISSING("no portrait in " << folder);
  EXPECT_EQ(portrait->width, 256);
  EXPECT_EQ(portrait->pixel(128, 200)[3], 255) << "the suit is the person";
  EXPECT_EQ(portrait->pixel(240, 20)[3], 0) << "the corner is background";
  // A folder without the portrait gives no person at all rather than a drawn one.
  EXPECT_FALSE(SimulatedCameraScene::portraitPerson(folder / "missing"));
}

}  // namespace
}  // namespace orvella
