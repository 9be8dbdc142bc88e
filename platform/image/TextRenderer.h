#pragma once
// Draws one line of text into an Image (in place of the platform's text drawing): the face is
// fontconfig's match for the family and weight (synthetically emboldened when fontconfig asks
// for it), rasterised by FreeType with kerning.
//
// The picture is the text's advance width (rounded up) plus two margins wide and its line height
// (rounded up) plus two margins high; the line sits on the bottom margin, as text drawn at
// (margin, margin) in a bottom-up bitmap would. A shadow, when given, is the text's alpha blurred
// (Gaussian, sigma = blur radius / 2), moved by its offset (positive y downwards) and drawn
// beneath the text in its colour.
#include <optional>
#include <string>
#include <string_view>

#include "platform/image/Image.h"

namespace orvella {

struct TextShadow {
  Rgb color;
  float alpha = 1;
  double blurRadius = 0;
  int offsetX = 0;
  int offsetY = 0;
};

struct TextStyle {
  std::string family = "sans-serif";
  int weight = 180;  // fontconfig's scale: 80 regular, 180 semibold, 200 bold
  double pixelSize = 26;
  Rgb color{1, 1, 1};
  float alpha = 1;
  std::optional<TextShadow> shadow;
  int margin = 8;
};

namespace TextRenderer {

// None when no face can be found or loaded, or the text is empty.
std::optional<Image> render(std::string_view text, const TextStyle& style);

}  // namespace TextRenderer
}  // namespace orvella
