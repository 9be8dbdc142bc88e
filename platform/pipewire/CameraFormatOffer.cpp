/*
 * Builds the picture sizes a camera node offers for one active size, and turns the formats, those
 * sizes and the frame rates into one sentence. offeredCameraSizes() keeps the common sizes that
 * have exactly the active size's shape and are smaller, after the active size itself.
 * describeCameraOffer() calls it and joins each list with commas and a final "or".
 */
#include "platform/pipewire/CameraFormatOffer.h"

#include <algorithm>

namespace orvella::pipewire {
namespace {

// Sizes camera clients commonly ask for, by shape (16:9, 4:3, 16:10), largest first.
constexpr CameraPictureSize kCommonSizes[] = {
    {3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {960, 540}, {640, 360}, {320, 180},
    {1600, 1200}, {1280, 960},  {1024, 768},  {800, 600},  {640, 480}, {320, 240}, {160, 120},
    {1920, 1200}, {1280, 800},  {640, 400},
};

constexpr CameraPictureSize kAlwaysOffered{640, 480};

}  // namespace

std::vector<CameraPictureSize> offeredCameraSizes(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  std::vector<CameraPictureSize> sizes{{width, height}};
  for (const CameraPictureSize& s : kCommonSizes) {
    // Shapes are compared by cross-multiplying in long long, so there is no division rounding and
    // no int overflow. For example, 960x540 against 1920x1080 gives 960·1080 = 540·1920 = 1036800.
    const bool sameShape = static_cast<long long>(s.width) * height == static_cast<long long>(s.height) * width;
    // The size must be strictly smaller in both dimensions, so the active size, already first, is
    // not added again.
    if (sameShape && s.width < width && s.height < height) sizes.push_back(s);
  }
  // 640x480 is appended even when it is larger than the active size, but only if it is not already
  // in the list. For a 640x480 request it is already first.
  if (std::find(sizes.begin(), sizes.end(), kAlwaysOffered) == sizes.end()) sizes.push_back(kAlwaysOffered);
  return sizes;
}

std::string describeCameraOffer(int width, int height) {
  auto either = [](const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Items are joined as "a, b or c"; a single item gets no separator.
      if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
      text += items[i];
    }
    return text;
  };
  std::vector<std::string> formats, sizes, rates;
  for (YCbCrPictureFormat f : kCameraFormats) formats.emplace_back(toString(f));
  for (const CameraPictureSize& s : offeredCameraSizes(width, height)) {
    sizes.push_back(std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  for (int r : kCameraFrameRates) rates.push_back(std::to_string(r));
  return either(formats) + " at " + either(sizes) + ", " + either(rates) + " fps";
}

}  // namespace orvella::pipewire
