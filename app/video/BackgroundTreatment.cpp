/*
 * Turns the adjustments and the frame height into render parameters, then rebuilds only the
 * background of a frame. The segmenter overload takes a raw mask and hands it to the mask
 * overload. That overload stretches the mask over the image, hardens it, and builds a background:
 * either a blur that leaves the person out, or a bokeh made at one eighth size. It then optionally
 * tints the background and changes its brightness and saturation. The original image is blended
 * back over the result wherever the mask marks the person.
 */
#include "app/video/BackgroundTreatment.h"

#include <cmath>

#include "platform/image/ImageContext.h"
#include "platform/image/ImageFilters.h"
#include "platform/image/PixelFormulas.h"

namespace orvella {

namespace IF = ImageFilters;

BackgroundTreatment::Parameters BackgroundTreatment::parametersFor(const VideoAdjustments& a, double href) {
  const VideoAdjustments v = a.clampedToSliderRanges();
  Parameters p;
  // The on/off decisions read the unclamped adjustments, so a NaN amount compares false and turns
  // the effect off. The sizes use the clamped values: with Href 1080 and amount 0.6, blurSigma is
  // 1080 × 0.6 × 0.07 = 45.36.
  p.blur = a.backgroundStyle == BackgroundStyle::blur && a.backgroundAmount > 0.02;
  p.bokeh = a.backgroundStyle == BackgroundStyle::bokeh && a.backgroundAmount > 0.02;
  p.blurSigma = href * v.backgroundAmount * 0.07;
  // This does not depend on the amount: 0.25 × 1080 × 0.125 = 33.75 at 1080, applied to the
  // one-eighth image.
  p.bokehSmallSigma = 0.25 * href * kBokehScale;
  // For example, 1080 × 0.6 × 0.04 = 25.92 pixels at full size.
  p.bokehRadius = href * v.backgroundAmount * 0.04;
  p.tint = a.backgroundTint > 0.01;
  p.tintColor = tintColor(v.backgroundHue);
  p.tintIntensity = static_cast<float>(v.backgroundTint);
  p.color = a.backgroundBrightness != 0 || a.backgroundSaturation != 1;
  p.brightness = static_cast<float>(v.backgroundBrightness);
  p.saturation = static_cast<float>(v.backgroundSaturation);
  return p;
}

Image BackgroundTreatment::processBackground(const Image& image, const PixelBuffer& sourceBuffer,
                                             const VideoAdjustments& adjustments, PersonSegmenter& segmenter) {
  const PixelBufferRef mask = segmenter.personMask(sourceBuffer);
  return processBackground(image, mask.get(), adjustments);
}

Image BackgroundTreatment::processBackground(const Image& image, const PixelBuffer* rawMask,
                                             const VideoAdjustments& adjustments) {
  if (!rawMask || image.isEmpty()) return image;
  const PixelRect extent = image.rect();
  // An infinite extent has no usable height, so 1080 stands in as the reference height for the
  // sizes.
  const double href = image.isInfinite() ? 1080.0 : extent.height;
  const Parameters p = parametersFor(adjustments, href);

  const Image raw = ImageContext::makeImage(*rawMask);
  // The raw mask comes at its own resolution and is stretched onto the image: a 4×2 mask over a
  // 16×8 frame scales by 4 in both directions. It is then moved to the image's origin.
  const Image mask = hardenedPersonMask(
      raw.scaled(double(extent.width) / raw.width(), double(extent.height) / raw.height()).translated(extent.x, extent.y));

  // With neither blur nor bokeh this is the untouched image, which only the tint and colour steps
  // may change.
  Image background = image.clampedToExtent();
  if (p.blur) {
    background = personExcludedBlur(image, mask, p.blurSigma);
  } else if (p.bokeh) {
    // The person is blurred out at small size and then written into its own area in the full-size
    // image (fill), so the bokeh filter spreads background colours rather than the person.
    const Image small = image.scaled(kBokehScale, kBokehScale);
    const Image smallMask = mask.scaled(kBokehScale, kBokehScale);
    const Image blurred = personExcludedBlur(small, smallMask, p.bokehSmallSigma);
    const Image upscaled = blurred.scaled(1 / kBokehScale, 1 / kBokehScale).clampedToExtent().cropped(extent);
    const Image fill = IF::blendWithMask(upscaled, image, mask).cropped(extent);
    background = IF::bokehBlur(fill.clampedToExtent(), static_cast<float>(p.bokehRadius), kBokehRingAmount,
                               kBokehRingSize, kBokehSoftness);
  }
  if (p.tint) background = IF::colorMonochrome(background, p.tintColor, p.tintIntensity);
  if (p.color) background = IF::colorControls(background, p.brightness, 1, p.saturation);
  // Where the mask is 1 the original person shows, and where it is 0 the treated background shows.
  return IF::blendWithMask(image, background.cropped(extent), mask).cropped(extent);
}

Image BackgroundTreatment::hardenedPersonMask(const Image& softMask) {
  const float k = static_cast<float>(1.0 / 0.15);
  // Copies the mask's red channel into red, green and blue, with an alpha of 1.
  const Image grey = IF::colorMatrix(softMask, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1});
  // Each value becomes x/0.15 − 0.2 before the clamp: 0.03 gives 0, 0.18 gives 1.2, which the
  // clamp brings to 1, and 0.105 gives 0.5.
  const Image stretched = IF::colorMatrix(grey, {k, 0, 0, 0}, {0, k, 0, 0}, {0, 0, k, 0}, {0, 0, 0, 1}, {-0.2f, -0.2f, -0.2f, 0});
  return IF::colorClamp(stretched, {0, 0, 0, 0}, {1, 1, 1, 1});
}

Image BackgroundTreatment::personExcludedBlur(const Image& image, const Image& personMask, double sigma) {
  // The weight is 1 − mask in every channel, including alpha, so person pixels weigh 0 and
  // background pixels weigh 1.
  const Image weight =
      IF::colorMatrix(personMask, {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {-1, 0, 0, 0}, {1, 1, 1, 1});
  const Image product = IF::multiplyCompositing(image.clampedToExtent(), weight.clampedToExtent());
  const Image blurred = IF::gaussianBlur(product, sigma);
  // Blurring weighted colour and weight together and then unpremultiplying divides by the local
  // background weight, which gives an average over the background only. The 1/255 alpha floor
  // keeps that division finite where no weight arrives; those pixels come out black.
  const Image floored = IF::colorClamp(blurred, {0, 0, 0, 1.0f / 255}, {1, 1, 1, 1});
  return floored.unpremultiplied().settingAlphaOne(image.rect());
}

Rgb BackgroundTreatment::tintColor(double hueDegrees) {
  const double h = hueDegrees / 360.0;
  // The double fmod brings negative turns into [0, 1): −90° gives −0.25, then 0.75; 450° gives
  // 0.25.
  const double f = std::fmod(std::fmod(h, 1.0) + 1.0, 1.0);
  return PixelFormulas::hueColor(f);
}

}  // namespace orvella
