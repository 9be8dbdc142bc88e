/*
 * Tests the ONNX segmenter on the simulated camera's scenes, against golden outputs from the
 * fixture directory, and without a usable model, and checks the fake segmenter. One golden test
 * compares infer directly with a reference float mask of a 256 x 144 portrait. Another sends a
 * '420v' frame built from the same portrait through the whole personMask path. Together they
 * separate an error in the network run from one in resampling or colour conversion.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/image/ColorConversion.h"
#include "platform/segmentation/FakePersonSegmenter.h"
#include "platform/segmentation/OnnxPersonSegmenter.h"
#include "platform/testing/SharedFixtures.h"
#include "platform/videocapture/SimulatedCameraScene.h"

namespace orvella {
namespace {

// The directory of golden files comes from a macro fixed when the tests are built.
const std::string kGolden = std::string(ORVELLA_SEGMENTATION_GOLDEN_DIR) + "/";

// Reads the file as raw floats in native byte order; trailing bytes short of a whole float are
// dropped, and a missing file gives an empty vector.
std::vector<float> readFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

struct Golden {
  QImage portrait;
  std::vector<float> mask;
};

std::optional<Golden> loadGolden() {
  Golden g;
  g.portrait = QImage(QString::fromStdString(kGolden + "astronaut_256x144.png")).convertToFormat(QImage::Format_RGB888);
  g.mask = readFloats(kGolden + "selfie_segmentation_landscape_astronaut_256x144_mask_f32.bin");
  // Any missing or mis-sized file makes the whole golden set absent, which the tests then report
  // through the shared-fixture macro.
  if (g.portrait.width() != 256 || g.portrait.height() != 144 || g.mask.size() != 256u * 144u) return std::nullopt;
  return g;
}

constexpr const char* kNoModel = "the build carries no segmentation model (ORVELLA_SEGMENTATION_MODEL)";

// The mean of the mask over a rectangle in mask coordinates u, v in 0...1.
double meanMask(const PixelBuffer& mask, double u0, double v0, double u1, double v1) {
  // Bounds truncate toward zero and the upper one is excluded; e.g. u from 0.45 to 0.55 on a
  // 256-wide mask gives x0 = int(115.2) = 115 and x1 = int(140.8) = 140, so columns 115 to 139.
  const int x0 = int(u0 * mask.width()), x1 = int(u1 * mask.width());
  const int y0 = int(v0 * mask.height()), y1 = int(v1 * mask.height());
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += mask.baseAddress(0)[y * mask.bytesPerRow(0) + x];
  }
  // An empty rectangle would divide by zero; every call here passes a non-empty one.
  return sum / ((x1 - x0) * (y1 - y0));
}

// The simulated camera's own scenes, which need no fixture: the drawn figure in front of the wall
// is a person, the wall with its moving light and marker alone is none.
TEST(OnnxPersonSegmenter, FindsTheDrawnFigureAsAPersonAndNoneInAnEmptyRoom) {
  OnnxPersonSegmenter segmenter;
  ASSERT_TRUE(segmenter.isReady()) << kNoModel;
  struct Case {
    const char* what;
    std::shared_ptr<const RgbaImage> person;
    int width, height;
  } cases[] = {
      {"figure, 1280 x 720", SimulatedCameraScene::drawnPerson(), 1280, 720},
      {"figure, 640 x 360", SimulatedCameraScene::drawnPerson(), 640, 360},
      {"empty room, 1280 x 720", nullptr, 1280, 720},
  };
  for (const Case& c : cases) {
    SimulatedCameraScene scene(c.width, c.height, c.person);
    auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, c.width, c.height);
    scene.render(10.0, *frame);  // the figure stands at the centre at this moment
    const auto mask = segmenter.personMask(*frame);
    ASSERT_TRUE(mask) << c.what;
    // The figure stands at the bottom centre, 85 % of the frame high and about a third as wide.
    const double body = meanMask(*mask, 0.45, 0.4, 0.55, 1.0);
    // The left and right quarters of the frame are averaged into one background measure.
    const double sides = (meanMask(*mask, 0.0, 0.0, 0.25, 1.0) + meanMask(*mask, 0.75, 0.0, 1.0, 1.0)) / 2;
    const double whole = meanMask(*mask, 0.0, 0.0, 1.0, 1.0);
    if (c.person) {
      // Thresholds are on the mask's 0...255 scale: the body must be clearly person and the sides
      // almost wholly background.
      EXPECT_GT(body, 200) << c.what;
      EXPECT_LT(sides, 10) << c.what;
    } else {
      EXPECT_LT(whole, 5) << c.what;
    }
  }
}

TEST(OnnxPersonSegmenter, MatchesTheGoldenMaskOfThePortrait) {
  OnnxPersonSegmenter segmenter;
  ASSERT_TRUE(segmenter.isReady()) << kNoModel;
  const auto golden = loadGolden();
  if (!golden) ORVELLA_SHARED_FIXTURE_MISSING("golden files missing under " << kGolden);
  std::vector<float> rgb;
  for (int y = 0; y < 144; ++y) {
    const uchar* row = golden->portrait.constScanLine(y);
    // Only the first 768 bytes of each RGB888 scan line are read, giving interleaved R'G'B' in
    // 0...1 in the order infer expects.
    for (int x = 0; x < 256 * 3; ++x) rgb.push_back(row[x] / 255.0f);
  }
  const auto mask = segmenter.infer(rgb.data());
  ASSERT_TRUE(mask);
  float worst = 0;
  for (std::size_t i = 0; i < mask->size(); ++i) worst = std::max(worst, std::fabs((*mask)[i] - golden->mask[i]));
  // The direct run must reproduce the reference to within 1e-4 at every pixel, judged by the worst
  // one.
  EXPECT_LT(worst, 1e-4f);
}

TEST(OnnxPersonSegmenter, SegmentsA420vFrameOfThePortraitCloseToTheGolden) {
  OnnxPersonSegmenter segmenter;
  ASSERT_TRUE(segmenter.isReady()) << kNoModel;
  const auto golden = loadGolden();
  if (!golden) ORVELLA_SHARED_FIXTURE_MISSING("golden files missing under " << kGolden);
  // The portrait at twice its size as a camera frame: 4:2:0, video range.
  auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 512, 288);
  for (int y = 0; y < 288; ++y) {
    for (int x = 0; x < 512; ++x) {
      // Each portrait pixel covers a 2 x 2 block of the frame, so frame pixel (301, 77) reads
      // portrait pixel (150, 38).
      const uchar* p = golden->portrait.constScanLine(y / 2) + (x / 2) * 3;
      const auto ycc = ColorConversion::toYCbCr({p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f});
      frame->baseAddress(0)[y * frame->bytesPerRow(0) + x] = ColorConversion::toByte(ycc.y);
      // Chroma is written once per 2 x 2 block, at even x and y; in chroma row y / 2, byte x is Cb
      // and byte x + 1 is Cr, because each chroma sample takes two bytes and an even x equals 2 (x
      // / 2).
      if (x % 2 == 0 && y % 2 == 0) {
        std::uint8_t* c = frame->baseAddress(1) + (y / 2) * frame->bytesPerRow(1) + x;
        c[0] = ColorConversion::toByte(ycc.cb);
        c[1] = ColorConversion::toByte(ycc.cr);
      }
    }
  }
  const auto mask = segmenter.personMask(*frame);
  ASSERT_TRUE(mask);
  ASSERT_EQ(mask->format(), PixelFormat::oneComponent8);
  ASSERT_EQ(mask->width(), 256);
  ASSERT_EQ(mask->height(), 144);
  double diff = 0;
  int agree = 0;
  for (int y = 0; y < 144; ++y) {
    for (int x = 0; x < 256; ++x) {
      const float got = mask->baseAddress(0)[y * mask->bytesPerRow(0) + x] / 255.0f, want = golden->mask[y * 256 + x];
      diff += std::fabs(got - want);
      agree += (got > 0.5f) == (want > 0.5f);
    }
  }
  // The frame path may differ through resampling and colour rounding: the mean difference must
  // stay under 0.02, and more than 36 126 of the 36 864 pixels must fall on the same side of 0.5.
  EXPECT_LT(diff / (256 * 144), 0.02);
  EXPECT_GT(agree, 256 * 144 * 98 / 100);
}

TEST(OnnxPersonSegmenter, WithoutAUsableModelEveryRequestFails) {
  const char garbage[] = "not an onnx model";
  // Covers both an empty model and bytes that are not ONNX.
  for (std::span<const char> model : {std::span<const char>(), std::span<const char>(garbage, sizeof garbage)}) {
    OnnxPersonSegmenter segmenter(model);
    EXPECT_FALSE(segmenter.isReady());
    auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 36);
    EXPECT_EQ(segmenter.personMask(*frame), nullptr);
  }
}

TEST(FakePersonSegmenter, DrawsItsFunctionCountsAndFails) {
  // A 4 x 2 mask that is 0 in the left half of the frame and 255 in the right.
  FakePersonSegmenter fake(4, 2, [](double u, double) { return static_cast<std::uint8_t>(u < 0.5 ? 0 : 255); });
  auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 8, 4);
  auto mask = fake.personMask(*frame);
  ASSERT_TRUE(mask);
  // Pixel 1 of row 0 lies in the left half and pixel 2 of row 1 in the right half, with rows
  // reached through bytesPerRow.
  EXPECT_EQ(mask->baseAddress(0)[1], 0);
  EXPECT_EQ(mask->baseAddress(0)[mask->bytesPerRow(0) + 2], 255);
  EXPECT_EQ(fake.lastFrame(), frame.get());
  fake.setFailing(true);
  EXPECT_EQ(fake.personMask(*frame), nullptr);
  // The failing request is counted too, so two requests were recorded.
  EXPECT_EQ(fake.requestCount(), 2);
}

}  // namespace
}  // namespace orvella
