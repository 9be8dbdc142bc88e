#pragma once
// The background treatment: the person is separated from the background with a per-frame person
// mask, only the background is changed (blur, bokeh, tint, brightness and saturation), and the
// person is laid back over it through the hardened mask.
//
// processBackground() is the reference, step by step on Image values; the frame path's fast
// renderer follows the same steps at reduced resolution where the result is blurred anyway.
// Decisions are made on the adjustments as they are, parameters come from the values limited to
// their slider ranges (Parameters).
//
// Threads: static and stateless; the segmenter passed in is used on the calling thread only.
#include "app/video/VideoAdjustments.h"
#include "platform/image/Image.h"
#include "platform/segmentation/PersonSegmenter.h"

namespace orvella {

class BackgroundTreatment {
 public:
  struct Parameters {
    bool blur = false;   // style blur and amount > 0.02
    bool bokeh = false;  // style bokeh and amount > 0.02
    double blurSigma = 0;       // Href x amount x 0.07
    double bokehSmallSigma = 0;  // 0.25 x Href x 0.125, at one eighth of the size
    double bokehRadius = 0;     // Href x amount x 0.04
    bool tint = false;          // backgroundTint > 0.01
    Rgb tintColor;
    float tintIntensity = 0;
    bool color = false;  // backgroundBrightness != 0 or backgroundSaturation != 1
    float brightness = 0;
    float saturation = 1;
  };
  static constexpr double kBokehScale = 0.125;
  static constexpr float kBokehRingAmount = 0.2f;
  static constexpr float kBokehRingSize = 0.1f;
  static constexpr float kBokehSoftness = 1.0f;

  // referenceHeight: the frame's height (Href).
  static Parameters parametersFor(const VideoAdjustments& adjustments, double referenceHeight);

  // Segments `sourceBuffer` (the camera's own frame) and treats the background of `image`; any
  // failure returns `image` unchanged.
  static Image processBackground(const Image& image, const PixelBuffer& sourceBuffer,
                                 const VideoAdjustments& adjustments, PersonSegmenter& segmenter);
  // The same with the raw mask already taken (none: `image` unchanged).
  static Image processBackground(const Image& image, const PixelBuffer* rawMask, const VideoAdjustments& adjustments);

  // Mask values at or below 0.03 become 0, at or above 0.18 become 1, linear between.
  static Image hardenedPersonMask(const Image& softMask);
  // The Gaussian average of the image's colours over the non-person area only.
  static Image personExcludedBlur(const Image& image, const Image& personMask, double sigma);
  // The fully saturated, full-brightness colour of a hue in degrees (any value, wrapped).
  static Rgb tintColor(double hueDegrees);
};

}  // namespace orvella
