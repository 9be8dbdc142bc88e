/*
 * Renders one line of UTF-8 text into an Image: fontconfig picks a font file, FreeType loads and
 * rasterises each glyph along a kerned pen, glyph coverages merge into an alpha image, and the
 * text colour and an optional blurred shadow are composited with colour multiplied by alpha. Each
 * call loads fontconfig's configuration and a FreeType library afresh and frees both before
 * returning.
 */
#include "platform/image/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "platform/image/ImageFilters.h"

namespace orvella::TextRenderer {
namespace {

// A font file from fontconfig, the face index within it, and whether fontconfig asks for synthetic
// emboldening.
struct FontFile {
  std::string path;
  int index = 0;
  bool embolden = false;
};

// The family string is parsed as a fontconfig name, weight and pixel size are added, substitutions
// are applied and the best match is taken; nullopt when any step fails or the match names no file.
std::optional<FontFile> matchFont(const TextStyle& style) {
  std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(), FcConfigDestroy);
  if (!config) return std::nullopt;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
      FcNameParse(reinterpret_cast<const FcChar8*>(style.family.c_str())), FcPatternDestroy);
  if (!pattern) return std::nullopt;
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, style.weight);
  FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, style.pixelSize);
  FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(config.get(), pattern.get(), &result),
                                                               FcPatternDestroy);
  if (!match || result != FcResultMatch) return std::nullopt;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  FontFile font{reinterpret_cast<const char*>(file)};
  // Its result is not checked, so the index stays 0 when the match carries none.
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &font.index);
  FcBool embolden = FcFalse;
  if (FcPatternGetBool(match.get(), FC_EMBOLDEN, 0, &embolden) == FcResultMatch) font.embolden = embolden;
  return font;
}

// Code points of UTF-8 text; a malformed byte stands for itself.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // The lead byte keeps 5, 4 or 3 payload bits; for C3 A9, extra is 1, cp starts at 3 and
    // becomes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = i + static_cast<std::size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (n & 0x3F);
    }
    // A truncated or malformed sequence yields its lead byte alone and moves on one byte, so the
    // bytes after it are read again.
    if (!ok) {
      out.push_back(c);
      ++i;
    } else {
      out.push_back(cp);
      i += static_cast<std::size_t>(extra) + 1;
    }
  }
  return out;
}

struct Library {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // The face is freed before the library that owns it.
  ~Library() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

}  // namespace

std::optional<Image> render(std::string_view text, const TextStyle& style) {
  const auto chars = codePoints(text);
  if (chars.empty() || !(style.pixelSize > 0)) return std::nullopt;
  const auto font = matchFont(style);
  if (!font) return std::nullopt;
  Library ft;
  if (FT_Init_FreeType(&ft.lib) != 0 || FT_New_Face(ft.lib, font->path.c_str(), font->index, &ft.face) != 0) {
    return std::nullopt;
  }
  if (FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(std::lround(style.pixelSize))) != 0) return std::nullopt;

  struct Glyph {
    std::vector<std::uint8_t> coverage;
    int width, rows, pitch, left, top;
    long penX;  // 26.6
  };
  std::vector<Glyph> glyphs;
  const bool kerning = FT_HAS_KERNING(ft.face);
  FT_UInt previous = 0;
  long pen = 0;
  for (char32_t cp : chars) {
    const FT_UInt index = FT_Get_Char_Index(ft.face, cp);
    // Kerning applies only between two glyphs the face has; a character it lacks has index 0.
    if (kerning && previous && index) {
      FT_Vector delta{};
      if (FT_Get_Kerning(ft.face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
    }
    if (FT_Load_Glyph(ft.face, index, FT_LOAD_DEFAULT) != 0) return std::nullopt;
    FT_GlyphSlot slot = ft.face->glyph;
    if (font->embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // The em size in 26.6 pixels over 24: for a 26-pixel size about 1664 / 24 = 69, a little
      // over one pixel.
      const FT_Pos strength = FT_MulFix(ft.face->units_per_EM, ft.face->size->metrics.y_scale) / 24;
      FT_Outline_EmboldenXY(&slot->outline, strength, strength);
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
    const FT_Bitmap& bm = slot->bitmap;
    Glyph g{{}, static_cast<int>(bm.width), static_cast<int>(bm.rows), bm.pitch, slot->bitmap_left, slot->bitmap_top, pen};
    // A glyph with no bitmap, such as a space, keeps empty coverage and only advances the pen.
    if (bm.buffer && bm.rows > 0) {
      const int pitch = std::abs(bm.pitch);
      g.coverage.assign(bm.buffer, bm.buffer + static_cast<std::size_t>(pitch) * bm.rows);
      g.pitch = pitch;
    }
    glyphs.push_back(std::move(g));
    pen += slot->advance.x;
    previous = index;
  }

  const auto& metrics = ft.face->size->metrics;
  const double ascent = metrics.ascender / 64.0, descent = -metrics.descender / 64.0;
  // At least ascent plus descent, when the face's line height is smaller.
  const double lineHeight = std::max(metrics.height / 64.0, ascent + descent);
  const int m = std::max(0, style.margin);
  // The final pen position in whole pixels, rounded up.
  const int width = static_cast<int>(std::ceil(pen / 64.0)) + 2 * m;
  const int height = static_cast<int>(std::ceil(lineHeight)) + 2 * m;
  // The line's box rests on the bottom margin; its baseline lies descent + line gap above it.
  const int baseline = static_cast<int>(std::lround(height - m - (lineHeight - ascent)));

  Image alpha(PixelRect{0, 0, width, height});
  for (const Glyph& g : glyphs) {
    // The pen is truncated to whole pixels before the glyph's left bearing is added; rows start
    // bitmap_top above the baseline.
    const int x0 = m + static_cast<int>(g.penX / 64) + g.left, y0 = baseline - g.top;
    for (int r = 0; r < g.rows; ++r) {
      const int y = y0 + r;
      if (y < 0 || y >= height) continue;
      for (int c = 0; c < g.width; ++c) {
        const int x = x0 + c;
        if (x < 0 || x >= width) continue;
        Rgba& p = alpha.at(x, y);
        // Overlapping glyphs take the larger coverage, so overlaps do not add up.
        p.a = std::max(p.a, g.coverage[static_cast<std::size_t>(r) * g.pitch + c] / 255.0f);
      }
    }
  }

  Image out(alpha.rect());
  Image shadow;
  if (style.shadow) {
    // Blurred once for the whole picture, then sampled per pixel at the shadow's offset below.
    shadow = ImageFilters::gaussianBlur(alpha, style.shadow->blurRadius / 2.0);
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float textA = style.alpha * alpha.at(x, y).a;
      Rgba p{style.color.r * textA, style.color.g * textA, style.color.b * textA, textA};
      if (style.shadow) {
        const float s = style.shadow->alpha * style.alpha * shadow.sample(x - style.shadow->offsetX, y - style.shadow->offsetY).a;
        const Rgb& sc = style.shadow->color;
        // The shadow shows only through what the text leaves uncovered, scaled by 1 − textA.
        p += Rgba{sc.r * s, sc.g * s, sc.b * s, s} * (1.0f - textA);
      }
      out.at(x, y) = p;
    }
  }
  return out;
}

}  // namespace orvella::TextRenderer
