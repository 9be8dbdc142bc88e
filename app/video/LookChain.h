#pragma once
// The look chain: up to seven stages, each run only when its condition holds on the adjustments
// as they are (IEEE comparisons: a NaN counts as different), each fed the values limited to their
// slider ranges. In order:
//   1 temperature and tint    temperature != 6500 or tint != 0   (neutral 6500 K, tint 0)
//   2 exposure                exposureEV != 0
//   3 colour controls         brightness != 0 or contrast != 1 or saturation != 1
//   4 vibrance                vibrance != 0
//   5 gamma                   gamma != 1
//   6 vignette                vignette > 0                        (radius 1.8)
//   7 luminance sharpening    sharpness > 0
// apply() runs them as image filters and crops the result to the input's extent (the reference);
// the frame path bakes stages 1-5 into one ColorCube through perPixel().
#include "app/video/VideoAdjustments.h"
#include "platform/image/Image.h"
#include "platform/image/PixelFormulas.h"

namespace orvella {

class LookChain {
 public:
  static constexpr float kVignetteRadius = 1.8f;

  struct Stages {
    bool temperatureAndTint = false;
    bool exposure = false;
    bool colorControls = false;
    bool vibrance = false;
    bool gamma = false;
    bool vignette = false;
    bool sharpen = false;
    VideoAdjustments values;  // limited to the slider ranges
    PixelFormulas::Mat3 whiteBalance = PixelFormulas::Mat3::identity();

    bool anyPerPixel() const { return temperatureAndTint || exposure || colorControls || vibrance || gamma; }
    bool any() const { return anyPerPixel() || vignette || sharpen; }
  };

  static Stages stagesFor(const VideoAdjustments& adjustments);

  // Stages 1-5 on one unpremultiplied colour.
  static Rgb perPixel(const Stages& stages, const Rgb& color);

  static Image apply(const VideoAdjustments& adjustments, const Image& image);
};

}  // namespace orvella
