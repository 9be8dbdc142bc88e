/*
 * Decides which look stages an adjustment set needs and runs them, as whole-image filters in
 * apply() or on one colour at a time in perPixel(). Both paths take their flags and slider-limited
 * values from the Stages that stagesFor() returns. They keep stages 1-5 in the same order, since
 * each stage works on the previous one's output.
 */
#include "app/video/LookChain.h"

#include <cmath>

#include "platform/image/ImageFilters.h"

namespace orvella {

LookChain::Stages LookChain::stagesFor(const VideoAdjustments& a) {
  Stages s;
  // Flags test the raw values, so a NaN turns its stage on and that stage is then fed the limited
  // value. A NaN vignette or sharpness fails the > 0 test and stays off.
  s.temperatureAndTint = a.temperature != 6500 || a.tint != 0;
  s.exposure = a.exposureEV != 0;
  s.colorControls = a.brightness != 0 || a.contrast != 1 || a.saturation != 1;
  s.vibrance = a.vibrance != 0;
  s.gamma = a.gamma != 1;
  s.vignette = a.vignette > 0;
  s.sharpen = a.sharpness > 0;
  s.values = a.clampedToSliderRanges();
  if (s.temperatureAndTint) {
    // Built once here so perPixel() does not rebuild the matrix for every colour; 6500 K and tint
    // 0 are the neutral source.
    s.whiteBalance = PixelFormulas::temperatureAndTintMatrix(6500, 0, s.values.temperature, s.values.tint);
  }
  return s;
}

Rgb LookChain::perPixel(const Stages& s, const Rgb& color) {
  const VideoAdjustments& v = s.values;
  Rgb c = color;
  if (s.temperatureAndTint) c = PixelFormulas::temperatureAndTint(c, s.whiteBalance);
  // EV becomes a linear factor: 1 EV doubles, -1 EV halves.
  if (s.exposure) c = PixelFormulas::exposure(c, std::exp2(static_cast<float>(v.exposureEV)));
  if (s.colorControls) {
    c = PixelFormulas::colorControls(c, static_cast<float>(v.brightness), static_cast<float>(v.contrast),
                                     static_cast<float>(v.saturation));
  }
  if (s.vibrance) c = PixelFormulas::vibrance(c, static_cast<float>(v.vibrance));
  if (s.gamma) c = PixelFormulas::gamma(c, static_cast<float>(v.gamma));
  return c;
}

Image LookChain::apply(const VideoAdjustments& adjustments, const Image& image) {
  namespace IF = ImageFilters;
  const Stages s = stagesFor(adjustments);
  const VideoAdjustments& v = s.values;
  Image img = image;
  if (s.temperatureAndTint) img = IF::temperatureAndTint(img, 6500, 0, v.temperature, v.tint);
  if (s.exposure) img = IF::exposureAdjust(img, static_cast<float>(v.exposureEV));
  if (s.colorControls) {
    img = IF::colorControls(img, static_cast<float>(v.brightness), static_cast<float>(v.contrast),
                            static_cast<float>(v.saturation));
  }
  if (s.vibrance) img = IF::vibrance(img, static_cast<float>(v.vibrance));
  if (s.gamma) img = IF::gammaAdjust(img, static_cast<float>(v.gamma));
  if (s.vignette) img = IF::vignette(img, static_cast<float>(v.vignette), kVignetteRadius);
  if (s.sharpen) img = IF::sharpenLuminance(img, static_cast<float>(v.sharpness));
  // Cropping to the input's rectangle gives the output exactly the input's extent, whatever the
  // filters returned.
  return img.cropped(image.rect());
}

}  // namespace orvella
