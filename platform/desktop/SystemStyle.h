#pragma once
// The system's text styles and hierarchical colours, for widgets that are specified in those
// terms. Text styles scale with the application font (body = the application font's size), so
// they follow the desktop's font settings; colours derive from the widget's palette.
#include <QColor>
#include <QFont>
#include <QPalette>

namespace orvella::desktop {

enum class TextStyle { body, headline, subheadline, callout, caption, caption2 };
enum class HierarchyLevel { primary, secondary, tertiary, quaternary };

namespace SystemStyle {

QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
// A system font of a fixed size in points (as the onboarding's bubble is specified).
QFont systemFont(double pointSize, QFont::Weight weight = QFont::Normal);
// The palette's text colour at the level's emphasis. Primary and secondary read as text on the
// window and on the panels' tinted cards (4.5:1 at least); tertiary and quaternary are for graphics
// (separators, tracks, chevrons).
QColor foreground(const QPalette& palette, HierarchyLevel level);
// Text in the tertiary style: fainter than secondary, still 4.5:1 on the window.
QColor tertiaryText(const QPalette& palette);
// Whether the palette is a dark one (light text on a dark window).
bool isDark(const QPalette& palette);
QColor accent(const QPalette& palette);

}  // namespace SystemStyle

}  // namespace orvella::desktop
