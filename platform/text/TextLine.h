#pragma once
// One typeset line of text, in place of the system's text engine: the font is found by its
// PostScript-style name ("Helvetica-Bold": family, then style) through fontconfig (which picks the
// closest installed face), the glyphs are laid out with kerning and rendered antialiased by
// FreeType at a size in pixels.
//
// Threads: make() may be called from any thread (the font library is shared under a lock); a
// made line is immutable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

class TextLine {
 public:
  // In pixels, relative to the line's origin (the start of its baseline), y upwards.
  struct Bounds {
    double x = 0, y = 0, width = 0, height = 0;
  };

  // None when no font can be found or loaded.
  static std::optional<TextLine> make(std::string_view text, const std::string& fontName, double size);

  // The union of the glyph outlines' bounds.
  const Bounds& glyphPathBounds() const { return bounds_; }

  // Paints the line into an 8-bit grey plane whose rows run top-down, with its origin at
  // (originX, originY) measured from the plane's bottom-left corner; each pixel moves towards
  // `grey` (0...1 of full scale) by the glyph's coverage. Pixels outside the plane are skipped.
  void draw(std::uint8_t* plane, int width, int height, std::size_t bytesPerRow, double originX, double originY,
            double grey) const;

 private:
  struct Glyph {
    int left = 0;  // from the origin to the bitmap's left column
    int top = 0;   // from the baseline up to the bitmap's top row
    int width = 0, rows = 0;
    std::vector<std::uint8_t> coverage;
  };
  std::vector<Glyph> glyphs_;
  Bounds bounds_;
};

}  // namespace orvella
