/*
 * Converts each background style to its raw string and back; parsing compares against rawValue for
 * every entry of allCases, so the two directions cannot disagree.
 */
#include "app/video/BackgroundStyle.h"

namespace orvella::BackgroundStyles {

std::string_view rawValue(BackgroundStyle style) {
  switch (style) {
    case BackgroundStyle::none:
      return "none";
    case BackgroundStyle::blur:
      return "blur";
    case BackgroundStyle::bokeh:
      return "bokeh";
  }
  // Reached only for a value outside the three enumerators, which falls back to "none".
  return "none";
}

std::optional<BackgroundStyle> fromRawValue(std::string_view raw) {
  for (BackgroundStyle style : allCases) {
    if (rawValue(style) == raw) return style;
  }
  return std::nullopt;
}

}  // namespace orvella::BackgroundStyles
