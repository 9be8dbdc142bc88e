/*
 * Renders the simulated camera's picture straight into '420v' buffers. The picture is a wall that
 * darkens downwards with a drifting patch of light, a square marker circling in the upper left,
 * and a person alpha-blended over them. The constructor does all per-size work once: wall luma per
 * row, a light profile per column, one interleaved wall chroma row, and the person resampled into
 * luma, chroma and alpha planes of even size. render then only fills and blends rows.
 * standardPerson chooses, once per process, a portrait cut out by its mask, or otherwise a drawn
 * figure.
 */
#include "platform/videocapture/SimulatedCameraScene.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace orvella {
namespace {

constexpr const char* kPortrait = "astronaut_256x256.png";
constexpr const char* kPortraitMask = "selfie_segmentation_astronaut_256x256_mask.png";

struct YCbCr {
  float y, cb, cr;
};

// BT.709, video range.
YCbCr toYCbCr(float r, float g, float b) {
  // BT.709 luma weights, with l scaled to 0..1. White (255, 255, 255) gives l = 1, so Y = 235 and
  // Cb = Cr = 128.
  const float l = (0.2126f * r + 0.7152f * g + 0.0722f * b) / 255.0f;
  return {16 + 219 * l, 128 + 224 * (b / 255.0f - l) / 1.8556f, 128 + 224 * (r / 255.0f - l) / 1.5748f};
}

// Rounds to nearest and clamps, so overshoot from filtering still fits in a byte.
std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

float smoothstep(float edge0, float edge1, float x) {
  // 0 below edge0, 1 above edge1, and a cubic ease between. With edges 0.5 and 0.8, x = 0.65 gives
  // t = 0.5 and a result of 0.5.
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Bilinear sample of channel c at (x, y) in image pixels.
float sample(const RgbaImage& image, float x, float y, int c) {
  // Coordinates outside the image are clamped, so samples past the edge repeat the border pixels.
  x = std::clamp(x, 0.0f, static_cast<float>(image.width - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(image.height - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  // x1 and y1 are clamped as well, so the last column and row blend with themselves.
  const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
  const float fx = x - x0, fy = y - y0;
  const float top = image.pixel(x0, y0)[c] * (1 - fx) + image.pixel(x1, y0)[c] * fx;
  const float bottom = image.pixel(x0, y1)[c] * (1 - fx) + image.pixel(x1, y1)[c] * fx;
  return top * (1 - fy) + bottom * fy;
}

}  // namespace

std::shared_ptr<const RgbaImage> SimulatedCameraScene::standardPerson() {
  static std::once_flag once;
  static std::shared_ptr<const RgbaImage> person;
  // call_once makes the first caller on any thread build the person; later callers share the same
  // image.
  std::call_once(once, [] {
    person = portraitPerson(ORVELLA_SEGMENTATION_GOLDEN_DIR);
    // When the portrait cannot be read, a drawn figure is used instead.
    if (!person) person = drawnPerson();
  });
  return person;
}

std::shared_ptr<const RgbaImage> SimulatedCameraScene::portraitPerson(const std::filesystem::path& folder) {
  auto portrait = RgbaImage::read(folder / kPortrait);
  if (!portrait) return nullptr;
  auto mask = RgbaImage::read(folder / kPortraitMask);
  // The mask is used only if it has the portrait's exact size. Otherwise a soft disc is cut: alpha
  // is 1 within radius 0.42 of the image centre and fades to 0 at 0.5.
  const bool useMask = mask && mask->width == portrait->width && mask->height == portrait->height;
  for (int y = 0; y < portrait->height; ++y) {
    for (int x = 0; x < portrait->width; ++x) {
      auto* p = portrait->pixels.data() + (static_cast<std::size_t>(y) * portrait->width + x) * 4;
      float alpha;
      if (useMask) {
        // The reference mask is soft and speckled at the edges; keep its confident core.
        alpha = smoothstep(0.5f, 0.8f, mask->pixel(x, y)[0] / 255.0f);
      } else {
        const float dx = (x + 0.5f) / portrait->width - 0.5f, dy = (y + 0.5f) / portrait->height - 0.5f;
        alpha = 1 - smoothstep(0.42f, 0.5f, std::sqrt(dx * dx + dy * dy));
      }
      // The computed alpha replaces whatever alpha the portrait file had.
      p[3] = byte(alpha * 255);
    }
  }
  return std::make_shared<const RgbaImage>(std::move(*portrait));
}

std::shared_ptr<const RgbaImage> SimulatedCameraScene::drawnPerson() {
  RgbaImage image;
  image.width = 200;
  image.height = 240;
  // Every pixel starts fully transparent.
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
  auto ellipse = [](float x, float y, float cx, float cy, float rx, float ry) {
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    return 1 - smoothstep(0.92f, 1.0f, std::sqrt(dx * dx + dy * dy));
  };
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      auto* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
      const float fx = x + 0.5f, fy = y + 0.5f;
      const float head = ellipse(fx, fy, 100, 75, 42, 52);
      // The body ellipse's centre lies below the image and its top is at 140. Cutting it above 150
      // leaves a flat-topped shoulder block at the bottom.
      const float body = fy > 150 ? ellipse(fx, fy, 100, 250, 95, 110) : 0;
      const float neck = ellipse(fx, fy, 100, 135, 20, 30);
      // Skin for head and neck, a blue shirt below.
      const float skin = std::max(head, neck);
      const float alpha = std::max(skin, body);
      // The colour follows the stronger shape, while alpha takes the larger coverage, so edges
      // fade rather than step.
      const float r = skin >= body ? 224 : 52, g = skin >= body ? 172 : 84, b = skin >= body ? 140 : 160;
      p[0] = byte(r);
      p[1] = byte(g);
      p[2] = byte(b);
      p[3] = byte(alpha * 255);
    }
  }
  return std::make_shared<const RgbaImage>(std::move(image));
}

SimulatedCameraScene::SimulatedCameraScene(int width, int height, std::shared_ptr<const RgbaImage> person,
                                           std::uint32_t variant)
    : width_(width), height_(height) {
  // Wall: lighter at the top, a soft bright patch of light one third of the width wide.
  rowLuma_.resize(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Example: for a height of 720, row 0 is 150 and the last row is 95.
    rowLuma_[static_cast<std::size_t>(y)] = byte(150 - 55.0f * y / std::max(1, height - 1));
  }
  lightProfile_.resize(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    // d is the distance to the nearer side, in units of 12 % of the width. The profile peaks at 45
    // at the edges and fades towards the centre. For width 1280, x = 154 gives d ≈ 1.0 and about
    // 16.
    const float d = std::min(x, width - x) / (0.12f * width);
    lightProfile_[static_cast<std::size_t>(x)] = static_cast<std::int16_t>(std::lround(45 * std::exp(-d * d)));
  }
  static constexpr std::uint8_t kWalls[][2] = {{118, 138}, {138, 120}, {112, 126}, {132, 142}};
  // The variant picks one of four wall Cb/Cr pairs, wrapping modulo 4.
  wallCb_ = kWalls[variant % 4][0];
  wallCr_ = kWalls[variant % 4][1];
  // An odd width still gets a full last Cb/Cr pair, since (width + 1) / 2 chroma samples are kept.
  wallChromaRow_.resize(static_cast<std::size_t>((width + 1) / 2) * 2);
  for (std::size_t i = 0; i < wallChromaRow_.size(); i += 2) {
    wallChromaRow_[i] = wallCb_;
    wallChromaRow_[i + 1] = wallCr_;
  }

  // Without a usable person, construction stops after the wall.
  if (!person || person->width <= 0 || person->height <= 0) return;
  // The person stands at the bottom centre, 85 % of the frame high; even sizes and offsets keep
  // the 4:2:0 blocks aligned.
  personHeight_ = std::max(2, static_cast<int>(0.85 * height) & ~1);
  personWidth_ = std::max(2, static_cast<int>(std::lround(static_cast<double>(personHeight_) * person->width /
                                                          person->height)) & ~1);
  // The person is never wider than the frame rounded down to even.
  personWidth_ = std::min(personWidth_, width & ~1);
  personX_ = ((width - personWidth_) / 2) & ~1;
  // Bottom-aligned: the person's top row is as far down as its height allows, made even.
  personY_ = (height - personHeight_) & ~1;
  const std::size_t full = static_cast<std::size_t>(personWidth_) * personHeight_;
  personLuma_.resize(full);
  personAlpha_.resize(full);
  const float sx = static_cast<float>(person->width) / personWidth_;
  const float sy = static_cast<float>(person->height) / personHeight_;
  for (int y = 0; y < personHeight_; ++y) {
    for (int x = 0; x < personWidth_; ++x) {
      // Maps output pixel centres to source pixel centres, so downscaling stays centred.
      const float px = (x + 0.5f) * sx - 0.5f, py = (y + 0.5f) * sy - 0.5f;
      const auto c = toYCbCr(sample(*person, px, py, 0), sample(*person, px, py, 1), sample(*person, px, py, 2));
      const std::size_t i = static_cast<std::size_t>(y) * personWidth_ + x;
      personLuma_[i] = byte(c.y);
      personAlpha_[i] = byte(sample(*person, px, py, 3));
    }
  }
  const int cw = personWidth_ / 2, ch = personHeight_ / 2;
  personCb_.resize(static_cast<std::size_t>(cw) * ch);
  personCr_.resize(personCb_.size());
  personChromaAlpha_.resize(personCb_.size());
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // Each chroma sample is taken at the centre of its 2×2 block. Output pixels 2x and 2x + 1
      // centre on 2x + 1 in full-resolution units.
      const float px = (2 * x + 1) * sx - 0.5f, py = (2 * y + 1) * sy - 0.5f;
      const auto c = toYCbCr(sample(*person, px, py, 0), sample(*person, px, py, 1), sample(*person, px, py, 2));
      const std::size_t i = static_cast<std::size_t>(y) * cw + x;
      personCb_[i] = byte(c.cb);
      personCr_[i] = byte(c.cr);
      // Chroma gets its own alpha, sampled at the same block centre, so colour edges follow the
      // half-resolution grid.
      personChromaAlpha_[i] = byte(sample(*person, px, py, 3));
    }
  }
}

namespace {

// o = (o (255 - a) + p a + 127) / 255 for n pixels: the person over the wall, a = 0 keeping o
// (written without a branch, so that it runs on whole vectors).
template <int kStep>
void blendOver(std::uint8_t* o, const std::uint8_t* p, const std::uint8_t* alpha, int n) {
  // o advances by kStep bytes (1 for luma, 2 for interleaved chroma), while p and alpha advance by
  // 1.
  for (int i = 0; i < n; ++i) {
    const unsigned a = alpha[i];
    std::uint8_t& out = o[kStep * i];
    // Below 65535 v / 255 is (v + 1 + v / 256) / 256; everything stays in 16 bits.
    const auto v = static_cast<std::uint16_t>(out * (255 - a) + p[i] * a + 127);
    // Example: out = 100, p = 200, a = 128 gives v = 38427 and (38427 + 1 + 150) >> 8 = 150. The
    // largest v, 255 × 255 + 127 = 65152, still fits in 16 bits.
    out = static_cast<std::uint8_t>((v + 1 + (v >> 8)) >> 8);
  }
}

}  // namespace

void SimulatedCameraScene::render(double seconds, PixelBuffer& out) const {
  // A buffer of another format or size is left untouched.
  if (out.format() != PixelFormat::yuv420BiPlanarVideoRange || out.width() != width_ || out.height() != height_) return;
  const double twoPi = 2 * std::numbers::pi;
  // The light patch moves right by 8 % of the width per second, wrapping around every 12.5 s.
  const int lightShift = static_cast<int>(std::fmod(seconds * 0.08, 1.0) * width_);
  // The person sways sideways (even offsets) and the marker circles in the upper left.
  const int sway = static_cast<int>(std::lround(std::sin(twoPi * seconds / 5.0) * 0.04 * width_)) & ~1;
  const int markerSize = std::max(2, height_ / 12) & ~1;
  // The marker's corner swings ±7 % of the width and ±10 % of the height around (14 %, 20 %), once
  // every 2 seconds.
  const int markerX = (static_cast<int>(width_ * (0.14 + 0.07 * std::cos(twoPi * seconds / 2.0))) & ~1);
  const int markerY = (static_cast<int>(height_ * (0.2 + 0.1 * std::sin(twoPi * seconds / 2.0))) & ~1);
  const int left = personX_ + sway;
  // The person's columns inside the frame.
  const int from = std::max(0, -left), to = std::min(personWidth_, width_ - left);

  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = out.baseAddress(0) + static_cast<std::size_t>(y) * out.bytesPerRow(0);
    const int base = rowLuma_[static_cast<std::size_t>(y)];
    // The light profile shifted right by lightShift, wrapping around: two runs.
    auto wall = [base](std::uint8_t* o, const std::int16_t* light, int n) {
      for (int i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(std::min(235, base + light[i]));
    };
    // The profile is shifted with wrap-around. For lightShift = 100, the first 100 pixels take the
    // profile's last 100 entries and the rest take it from the start.
    wall(row, lightProfile_.data() + (width_ - lightShift), lightShift);
    wall(row + lightShift, lightProfile_.data(), width_ - lightShift);
    if (y >= markerY && y < markerY + markerSize) {
      // The marker's luma is clipped to the frame's columns.
      std::fill(row + std::max(0, markerX), row + std::min(width_, markerX + markerSize), std::uint8_t{225});
    }
    const int py = y - personY_;
    // from >= to means the person is entirely off the frame sideways.
    if (py < 0 || py >= personHeight_ || from >= to) continue;
    const std::size_t at = static_cast<std::size_t>(py) * personWidth_ + from;
    blendOver<1>(row + left + from, personLuma_.data() + at, personAlpha_.data() + at, to - from);
  }

  const int cw = personWidth_ / 2, frameCw = (width_ + 1) / 2;
  // left is even, since personX_ and sway both are, so left / 2 is the exact chroma column of the
  // person's left edge.
  const int chromaFrom = std::max(0, -left / 2), chromaTo = std::min(cw, frameCw - left / 2);
  for (int y = 0; y < (height_ + 1) / 2; ++y) {
    std::uint8_t* row = out.baseAddress(1) + static_cast<std::size_t>(y) * out.bytesPerRow(1);
    // Every chroma row is rewritten from the wall row first, so nothing left in the pooled buffer
    // shows through.
    std::copy(wallChromaRow_.begin(), wallChromaRow_.end(), row);
    // Chroma row y covers luma rows 2y and 2y + 1; the marker's chroma is set to 128, neutral
    // grey.
    if (2 * y >= markerY && 2 * y < markerY + markerSize) {
      for (int x = std::max(0, markerX / 2); x < std::min(frameCw, (markerX + markerSize) / 2); ++x) {
        row[2 * x] = 128;
        row[2 * x + 1] = 128;
      }
    }
    // personY_ is even, so the person's chroma rows line up with its luma rows.
    const int py = y - personY_ / 2;
    if (py < 0 || py >= personHeight_ / 2 || chromaFrom >= chromaTo) continue;
    const std::size_t at = static_cast<std::size_t>(py) * cw + chromaFrom;
    // Cb and Cr interleave, so a chroma column's byte offset is twice its index.
    std::uint8_t* o = row + 2 * (left / 2 + chromaFrom);
    const std::uint8_t* alpha = personChromaAlpha_.data() + at;
    blendOver<2>(o, personCb_.data() + at, alpha, chromaTo - chromaFrom);
    // Cr is the byte after Cb and is blended with the same alpha.
    blendOver<2>(o + 1, personCr_.data() + at, alpha, chromaTo - chromaFrom);
  }
}

}  // namespace orvella
