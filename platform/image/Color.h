#pragma once
// Colour values of the image layer: non-linear R'G'B' in 0...1 (our working space, see
// ColorConversion.h), optionally with alpha. Image pixels are premultiplied Rgba.
namespace orvella {

struct Rgb {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;

  Rgb rgb() const { return {r, g, b}; }
  static Rgba opaque(const Rgb& c) { return {c.r, c.g, c.b, 1}; }
};

inline Rgba operator+(const Rgba& x, const Rgba& y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }
inline Rgba operator-(const Rgba& x, const Rgba& y) { return {x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a}; }
inline Rgba operator*(const Rgba& x, float k) { return {x.r * k, x.g * k, x.b * k, x.a * k}; }
inline Rgba& operator+=(Rgba& x, const Rgba& y) { return x = x + y; }

}  // namespace orvella
