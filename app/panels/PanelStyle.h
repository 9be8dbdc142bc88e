#pragma once
// The panels' shared look: control sizes, the status tints, explanatory captions, dividers, the
// dimmed (disabled, opacity 0.4) state of controls that do not apply, and the number formats.
//
// Main thread only.
#include <QColor>
#include <QFont>
#include <QString>

#include "platform/desktop/SystemStyle.h"

class QFrame;
class QLabel;
class QPalette;
class QScrollArea;
class QWidget;

namespace orvella {

enum class ControlSize { mini, small, regular };

// Status labels pair a symbol with a text: orange for a problem or a pending action, red for
// clipping or a level too hot, green for live or on target, yellow for just below target,
// secondary for standby.
enum class Tint { primary, secondary, orange, red, green, yellow };

namespace PanelStyle {

// Dimmed rows still read at 3:1: their text is drawn in the primary style at half opacity.
inline constexpr double kDimmedOpacity = 0.5;
inline constexpr int kColumnSpacing = 10;

// A tint as text and symbols draw it: shades that read (4.5:1) on the panel's window, cards and
// panes, darker in a light palette and lighter in a dark one, each keeping its hue.
QColor color(Tint tint, const QPalette& palette);
// A tint as meters and bands fill with it: the vivid shade, for graphics that carry no text.
QColor fillColor(Tint tint, const QPalette& palette);
// The font that controls of the size use (mini and small controls draw smaller text).
QFont controlFont(ControlSize size);
void setControlSize(QWidget* control, ControlSize size);

// A wrapping text in the caption2 font and the secondary style.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
// A text in `style`, in the secondary style unless `primary`.
QLabel* text(const QString& text, desktop::TextStyle style, bool secondary, QWidget* parent = nullptr);
void setTint(QLabel* label, Tint tint);
QFrame* divider(QWidget* parent = nullptr);
// A tab's scrolling column around `content`: vertical only, without a frame. It is no stop of the
// Tab key (its controls are); a control inside it that takes the focus, however it does, is
// scrolled into view.
QScrollArea* scrollColumn(QWidget* content);

// A control that does not apply now stays visible, disabled and drawn at opacity kDimmedOpacity;
// texts in the secondary style inside it are drawn in the primary one, so the row stays readable.
void setDimmed(QWidget* control, bool dimmed);

// A control that a mouse wheel could change (slider, pop-up menu, picker) takes the wheel only
// once the user has focused it; until then the wheel scrolls the column the control sits in, so
// that scrolling past a control never changes a setting. The control takes focus by click or Tab,
// not by the wheel.
void takeWheelOnlyWhenFocused(QWidget* control);
// 1 unless dimmed.
double opacity(const QWidget* control);

// Names `control`, whose label is not shown, for screen readers: by its accessible name, and by a
// hidden label beside it whose buddy it is, which Qt hands on as the control's label (on Linux a
// combo box's own name is its current text, none while nothing is chosen). `control` must be in
// its parent already.
void nameWithoutVisibleLabel(QWidget* control, const QString& name);

// Called before `leaving` hides, with `taking` shown: when the keyboard focus is in `leaving`, it
// goes to `taking`, so that the user stays where they acted instead of landing on whatever
// control follows (as the focus of a hidden widget does). The ring's state does not change.
void handFocusOver(QWidget* leaving, QWidget* taking);

}  // namespace PanelStyle

namespace PanelFormat {

// "%.0f", "%+.1f" and the like: one number through a C-style format.
QString number(const char* format, double value);
// A value cut toward zero to a whole number ("%lld"); 0 for a value that is not a number.
long long wholeNumber(double value);
// The whole number of value x 100 followed by a percent sign ("42%").
QString percent(double fraction);
// The same for a single-precision value, multiplied in single precision (0.29f reads 29%).
QString percent(float fraction);

}  // namespace PanelFormat

}  // namespace orvella
