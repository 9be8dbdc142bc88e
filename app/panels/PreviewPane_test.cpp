// The preview pane: the waiting label until the pipeline's first preview, then the picture
// filling the rounded box at its own aspect ratio, flipped while mirrored.
#include "app/panels/PreviewPane.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <functional>

#include "app/panels/StatusLabel.h"
#include "app/video/VideoPipeline.h"
#include "platform/image/ColorConversion.h"
#include "platform/image/PaintedFrame.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/segmentation/FakePersonSegmenter.h"

namespace orvella {
namespace {

using testing::paintedFrame;

// The colours are floats from 0 to 1, and isRed and isBlue only ask for a strong channel and a
// weak one, so the test holds whatever rounding the conversion and the smoothed scaling bring.
constexpr Rgb kRed{0.9f, 0.1f, 0.1f};
constexpr Rgb kBlue{0.1f, 0.1f, 0.9f};

class PreviewPaneTest : public ::testing::Test {
 protected:
  // Two frames: the pipeline previews every second one.
  void publish(const PixelBufferRef& frame) {
    for (std::int64_t n = 0; n < 2; ++n) {
      pipeline->captureOutput({frame, MediaTime{n, 30}, MediaTime{1, 30}, MediaTime::invalid()});
    }
    // Draining the deterministic loop delivers the pipeline's preview-changed callback to the pane
    // before the test looks at it.
    loop.runUntilIdle();
  }
  QImage drawn(PreviewPane& pane) {
    // The pane is 356 by 186, so its centre is (178, 93); the probes sit one pixel inside each
    // edge at the middle of a side, away from the rounded corners and the clip's antialiased rim.
    pane.resize(356, PreviewPane::kHeight);
    pane.show();
    // grab() runs paintEvent into an image, so the test sees the pixels that are drawn.
    return pane.grab().toImage();
  }
  static bool isRed(QRgb c) { return qRed(c) > 180 && qBlue(c) < 80; }
  static bool isBlue(QRgb c) { return qBlue(c) > 180 && qRed(c) < 80; }

  rt::DeterministicLoop loop;
  std::shared_ptr<VideoPipeline> pipeline = VideoPipeline::create(
      std::make_unique<FakePersonSegmenter>(16, 9, [](double, double) { return 0; }), std::nullopt);
};

TEST_F(PreviewPaneTest, WaitsInABlackBoxUntilTheFirstPreview) {
  PreviewPane pane(*pipeline, true);
  const QImage before = drawn(pane);
  EXPECT_EQ(pane.height(), 186);
  ASSERT_TRUE(pane.waitingLabel()->isVisibleTo(&pane));
  EXPECT_EQ(pane.waitingLabel()->text(), "Waiting for camera…");
  EXPECT_EQ(pane.waitingLabel()->symbol(), "video");
  EXPECT_EQ(pane.waitingLabel()->tint(), Tint::secondary);
  const QRect label = pane.waitingLabel()->geometry();
  EXPECT_NEAR(label.center().x(), pane.width() / 2, 2);
  EXPECT_NEAR(label.center().y(), pane.height() / 2, 2);
  // (20, 20) lies inside the 8-point corner radius, so it must be the black fill.
  EXPECT_EQ(before.pixel(20, 20), qRgb(0, 0, 0));
  // The secondary text and its symbol stand out against the black.
  int brightest = 0;
  for (int y = label.top(); y <= label.bottom(); ++y) {
    for (int x = label.left(); x <= label.right(); ++x) brightest = std::max(brightest, qGray(before.pixel(x, y)));
  }
  EXPECT_GT(brightest, 100);
  // (0, 0) falls outside the rounded clip path, so the black fill never reaches it.
  EXPECT_NE(before.pixel(0, 0), qRgb(0, 0, 0)) << "rounded corners";

  publish(paintedFrame(64, 36, [](int, int) { return kRed; }));
  EXPECT_FALSE(pane.waitingLabel()->isVisibleTo(&pane));
  EXPECT_TRUE(isRed(drawn(pane).pixel(178, 93)));
}

TEST_F(PreviewPaneTest, MirroringSwapsLeftAndRightInThePaneOnly) {
  publish(paintedFrame(64, 36, [](int x, int) { return x < 32 ? kRed : kBlue; }));
  PreviewPane pane(*pipeline, false);
  // A 64x36 frame scales by max(356/64, 186/36) = 5.5625 to 356x200.25, cutting about 7 pixels off
  // the top and the bottom; x = 40 comes from frame column 7 (red) and x = 316 from column 56
  // (blue).
  QImage image = drawn(pane);
  EXPECT_TRUE(isRed(image.pixel(40, 93)));
  EXPECT_TRUE(isBlue(image.pixel(316, 93)));
  // Mirroring flips the drawing around x = 178, so pixel 40 now shows what pixel 316 showed
  // before.
  pane.setMirrored(true);
  image = drawn(pane);
  EXPECT_TRUE(isBlue(image.pixel(40, 93)));
  EXPECT_TRUE(isRed(image.pixel(316, 93)));
  // The pipeline's picture itself is not flipped.
  const PreviewImage& picture = pipeline->previewImage();
  EXPECT_GT(picture.pixel(2, 10)[2], 180) << "red on the left";
}

TEST_F(PreviewPaneTest, PicturesOfAnyShapeFillTheBoxWithoutBars) {
  PreviewPane pane(*pipeline, false);
  // Wider and narrower than the box: either way the picture reaches all four edges.
  for (auto [w, h] : {std::pair{64, 36}, std::pair{48, 36}, std::pair{20, 40}, std::pair{128, 24}}) {
    publish(paintedFrame(w, h, [](int, int) { return kRed; }));
    const QImage image = drawn(pane);
    for (QPoint p : {QPoint(178, 1), QPoint(178, 184), QPoint(1, 93), QPoint(354, 93), QPoint(178, 93)}) {
      EXPECT_TRUE(isRed(image.pixel(p))) << w << "x" << h << " at " << p.x() << "," << p.y();
    }
  }
}

}  // namespace
}  // namespace orvella
