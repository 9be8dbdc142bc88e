/*
 * Builds fonts and colours from the application font and a widget's palette. Text styles scale the
 * application font's point size by a fixed ratio to body, fixed-size fonts are set in pixels, and
 * hierarchy levels fade the palette's window-text colour by alpha only.
 */
#include "platform/desktop/SystemStyle.h"

#include <QApplication>

namespace orvella::desktop::SystemStyle {
namespace {

// Sizes relative to body, as the system text styles relate to one another (body 13 points).
double relativeSize(TextStyle style) {
  // Ratios assume a 13-point body: with a 10-point application font, callout comes out at about
  // 9.2 points; caption and caption2 share 10/13, and headline has body's size.
  switch (style) {
    case TextStyle::body:
    case TextStyle::headline: return 1.0;
    case TextStyle::callout: return 12.0 / 13.0;
    case TextStyle::subheadline: return 11.0 / 13.0;
    case TextStyle::caption: return 10.0 / 13.0;
    case TextStyle::caption2: return 10.0 / 13.0;
  }
  // Reached only for a value outside the enumerators.
  return 1.0;
}

}  // namespace

QFont font(TextStyle style, QFont::Weight weight) {
  QFont f = QApplication::font();
  // A font set in pixels reports a point size of -1, so 10 points stands in for body then; the
  // result never drops below 6 points.
  const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
  f.setPointSizeF(std::max(6.0, base * relativeSize(style)));
  // Headline differs from body only in weight: a requested Normal becomes Bold, any other weight
  // is kept.
  if (style == TextStyle::headline && weight == QFont::Normal) weight = QFont::Bold;
  f.setWeight(weight);
  return f;
}

// The size is rounded to the nearest whole pixel, so 12.5 gives 13.
QFont systemFont(double pointSize, QFont::Weight weight) {
  QFont f = QApplication::font();
  // Sizes given in desktop points are pixels at 1x; pixel sizes keep the bubble's layout exact.
  f.setPixelSize(static_cast<int>(pointSize + 0.5));
  f.setWeight(weight);
  return f;
}

QColor foreground(const QPalette& palette, HierarchyLevel level) {
  QColor c = palette.color(QPalette::WindowText);
  // Only alpha changes, so the colour blends with whatever lies behind it.
  switch (level) {
    case HierarchyLevel::primary: break;
    case HierarchyLevel::secondary: c.setAlphaF(0.7f); break;
    case HierarchyLevel::tertiary: c.setAlphaF(0.30f); break;
    case HierarchyLevel::quaternary: c.setAlphaF(0.12f); break;
  }
  return c;
}

QColor tertiaryText(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.64f);
  return c;
}

// A window lightness below 128 of 255 counts as dark.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

}  // namespace orvella::desktop::SystemStyle
