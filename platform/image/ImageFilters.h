#pragma once
// The filters the frame path names, on Image values (the plain reference implementation; the
// frame path's fast renderer bakes the same formulas). Colour filters work on unpremultiplied
// colour and keep alpha; the formulas are in PixelFormulas.h. Every filter returns an image of
// its input's rectangle and extent; filters that read neighbours sample the input by its edge
// rule (transparent beyond a finite extent, the repeated edge beyond a clamped one).
#include <array>

#include "platform/image/Image.h"

namespace orvella::ImageFilters {

using Vec4 = std::array<float, 4>;

Image temperatureAndTint(const Image& in, double neutralKelvin, double neutralTint, double targetKelvin,
                         double targetTint);
Image exposureAdjust(const Image& in, float ev);
Image colorControls(const Image& in, float brightness, float contrast, float saturation);
Image vibrance(const Image& in, float amount);
Image gammaAdjust(const Image& in, float power);
// The vignette's centre and half-diagonal are those of the input's rectangle.
Image vignette(const Image& in, float intensity, float radius);
// Reads the luma beyond the input's extent as its nearest edge pixel.
Image sharpenLuminance(const Image& in, float sharpness);

// Separable Gaussian, kernel radius ceil(3 sigma); sigma <= 0 returns the input.
Image gaussianBlur(const Image& in, double sigma);
// Convolution with a disc of `radius` pixels whose outer ringSize x radius carries 1 + ringAmount
// times the weight, its edge anti-aliased over `softness` pixels; the kernel sums to 1.
// A radius below 0.5 returns the input.
Image bokehBlur(const Image& in, float radius, float ringAmount, float ringSize, float softness);
// The kernel of bokehBlur, (2 r + 1)^2 weights, r = ceil(radius + softness / 2).
std::vector<float> bokehKernel(float radius, float ringAmount, float ringSize, float softness, int& r);

// background + m (input - background), m the mask's green; over the background's rectangle.
Image blendWithMask(const Image& input, const Image& background, const Image& mask);
// Each output component = dot(vector, unpremultiplied input RGBA) + bias, taken as the result's
// (premultiplied) component as it is: a matrix giving every component 1 - m yields colour and
// alpha 1 - m.
Image colorMatrix(const Image& in, const Vec4& r, const Vec4& g, const Vec4& b, const Vec4& a, const Vec4& bias);
// Each unpremultiplied component limited to [min, max], then premultiplied again.
Image colorClamp(const Image& in, const Vec4& min, const Vec4& max);
// The component-wise product (alpha included) over the input's rectangle.
Image multiplyCompositing(const Image& input, const Image& background);
Image colorMonochrome(const Image& in, const Rgb& color, float intensity);

}  // namespace orvella::ImageFilters
