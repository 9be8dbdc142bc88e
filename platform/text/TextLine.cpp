/*
 * Typesets one line by finding a face through fontconfig, loading it with FreeType, laying out
 * glyphs with kerning in 26.6 fixed point and rendering each glyph to an 8-bit coverage bitmap
 * kept in the line. All FreeType and fontconfig use goes through one process-wide FontLibrary.
 * make() holds its mutex for the whole layout, because the face's size and glyph slot are shared
 * state. draw() then blends the stored bitmaps into a caller's plane without touching the library.
 */
#include "platform/text/TextLine.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#if defined(ORVELLA_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

namespace orvella {
namespace {

// The shared font library: FreeType's library and faces are not thread-safe, fontconfig's
// matching is slow, so both are kept here and used under one lock.
class FontLibrary {
 public:
  static FontLibrary& shared() {
    // Never deleted, so cached faces stay open for every later make().
    static auto* library = new FontLibrary;  // for the life of the process
    return *library;
  }
  std::mutex mutex;

  // The face for a PostScript-style name, loaded once.
  FT_Face face(const std::string& name) {
    // If FreeType failed to initialise, every lookup yields null.
    if (!library_) return nullptr;
    auto it = faces_.find(name);
    if (it != faces_.end()) return it->second;
    FT_Face face = load(name);
    // A null face is cached as well, so an unknown name is not matched again on later calls.
    faces_[name] = face;  // a failed lookup is remembered too
    return face;
  }

 private:
  FontLibrary() {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    // Fontconfig loads its configuration once and keeps parts of it unreachable for good; that
    // one-time load is not a leak of ours.
#if defined(ORVELLA_ADDRESS_SANITIZER)
    __lsan_disable();
#endif
    FcInit();
#if defined(ORVELLA_ADDRESS_SANITIZER)
    __lsan_enable();
#endif
  }

  // Splits at the first dash: "Helvetica-Bold" gives family "Helvetica" and style "bold"; without
  // a dash the whole name is the family and the style is empty.
  FT_Face load(const std::string& name) {
    const auto dash = name.find('-');
    const std::string family = name.substr(0, dash);
    std::string style = dash == std::string::npos ? "" : name.substr(dash + 1);
    std::transform(style.begin(), style.end(), style.begin(), [](unsigned char c) { return std::tolower(c); });

    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Matched as substrings of the lower-cased style, so "BoldOblique" asks for bold italic, and
    // anything else asks for regular roman.
    FcPatternAddInteger(pattern, FC_WEIGHT, style.find("bold") != std::string::npos ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT,
                        style.find("oblique") != std::string::npos || style.find("italic") != std::string::npos
                            ? FC_SLANT_ITALIC
                            : FC_SLANT_ROMAN);
    // Only scalable faces are accepted, since glyphs are rendered at any requested size.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Configuration and default substitution fill in the pattern before matching, as FcFontMatch
    // expects.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    FT_Face face = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      // FC_INDEX selects the face within a collection file; it stays 0 when the pattern has none.
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      if (FT_New_Face(library_, reinterpret_cast<const char*>(file), index, &face) != 0) face = nullptr;
    }
    FcPatternDestroy(match);
    return face;
  }

  FT_Library library_ = nullptr;
  std::map<std::string, FT_Face> faces_;
};

}  // namespace

std::optional<TextLine> TextLine::make(std::string_view text, const std::string& fontName, double size) {
  // !(size > 0) also rejects NaN.
  if (!(size > 0) || size > 4096) return std::nullopt;
  FontLibrary& library = FontLibrary::shared();
  std::lock_guard lock(library.mutex);
  FT_Face face = library.face(fontName);
  if (!face) return std::nullopt;
  // Set in 26.6 points at 72 dpi, so a point equals a pixel: 56 becomes 3584.
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0) return std::nullopt;

  TextLine line;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool any = false;
  // 64 units per pixel; it starts at the origin and advances by each glyph.
  FT_Pos pen = 0;  // 26.6
  FT_UInt previous = 0;
  // Each byte is looked up as a character code of its own, with no UTF-8 decoding; a missing
  // character gives index 0.
  for (unsigned char c : text) {
    const FT_UInt index = FT_Get_Char_Index(face, c);
    // Kerning applies only between two found glyphs; unfitted kerning is in 26.6 units at the
    // current size.
    if (previous && index && FT_HAS_KERNING(face)) {
      FT_Vector kern;
      if (FT_Get_Kerning(face, previous, index, FT_KERNING_UNFITTED, &kern) == 0) pen += kern.x;
    }
    previous = index;
    // A glyph that fails to load is skipped without advancing the pen.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    // Bounds come from the unhinted outline before it is shifted, and glyphs without points
    // (spaces) do not widen them.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0) {
      FT_BBox box;
      FT_Outline_Get_BBox(&slot->outline, &box);
      // With pen 640 (10 px) and xMin 64, x0 is 11 px.
      const double x0 = (pen + box.xMin) / 64.0, x1 = (pen + box.xMax) / 64.0;
      const double y0 = box.yMin / 64.0, y1 = box.yMax / 64.0;
      if (!any) {
        minX = x0, maxX = x1, minY = y0, maxY = y1;
        any = true;
      } else {
        minX = std::min(minX, x0), maxX = std::max(maxX, x1), minY = std::min(minY, y0), maxY = std::max(maxY, y1);
      }
    }
    // Renders at the pen's whole-pixel position; the fraction shifts the outline.
    FT_Outline_Translate(&slot->outline, pen & 63, 0);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bitmap = slot->bitmap;
      Glyph g;
      // The pen's whole pixels: pen 650 gives 10 px, and its 10/64 fraction already shifted the
      // outline.
      g.left = static_cast<int>(pen >> 6) + slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(bitmap.width);
      g.rows = static_cast<int>(bitmap.rows);
      // Bitmap rows may be padded past the width, so each row is copied by its pitch into tightly
      // packed coverage.
      g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
      for (int y = 0; y < g.rows; ++y) {
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        std::copy(row, row + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
      }
      // Empty bitmaps are not kept, but their advance still moves the pen.
      if (g.width > 0 && g.rows > 0) line.glyphs_.push_back(std::move(g));
    }
    pen += slot->advance.x;
  }
  // With no inked glyph, the bounds stay all zero.
  if (any) line.bounds_ = Bounds{minX, minY, maxX - minX, maxY - minY};
  return line;
}

void TextLine::draw(std::uint8_t* plane, int width, int height, std::size_t bytesPerRow, double originX,
                    double originY, double grey) const {
  // Clamped to 0...1 and scaled to 0...255: 0.62 gives 158.
  const int level = static_cast<int>(std::lround(std::clamp(grey, 0.0, 1.0) * 255));
  const int ox = static_cast<int>(std::lround(originX));
  // Flips from bottom-up to top-down: height 200 and originY 80 put the baseline on row 120.
  const int baseline = height - static_cast<int>(std::lround(originY));  // row of the baseline, top-down
  for (const Glyph& g : glyphs_) {
    for (int gy = 0; gy < g.rows; ++gy) {
      // top is measured upwards from the baseline, so the bitmap's first row lies top rows above
      // it.
      const int y = baseline - g.top + gy;
      if (y < 0 || y >= height) continue;
      std::uint8_t* row = plane + static_cast<std::size_t>(y) * bytesPerRow;
      for (int gx = 0; gx < g.width; ++gx) {
        const int x = ox + g.left + gx;
        if (x < 0 || x >= width) continue;
        const int a = g.coverage[static_cast<std::size_t>(gy) * g.width + gx];
        if (a == 0) continue;
        // Moves the pixel towards level by a/255, rounded: 40 towards 158 gives 158 at a = 255 and
        // (5080 + 20224 + 127) / 255 = 99 at a = 128.
        row[x] = static_cast<std::uint8_t>((row[x] * (255 - a) + level * a + 127) / 255);
      }
    }
  }
}

}  // namespace orvella
