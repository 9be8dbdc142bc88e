#pragma once
// The panel's mark of the control that has the keyboard focus: a ring, kWidth points wide and
// kGap points outside the control, in the accent colour made darker or lighter until it stands at
// least 3:1 against the panel's window colour (so it reads in the light and the dark palette
// alike). It shows while the user moves through the panel with the keyboard (Tab, Shift+Tab,
// arrow keys, shortcuts) and goes at a click, the way desktops draw their focus marks: a control
// that the pointer focused keeps its own look, and so does the control the focus moves on to when
// the focused one hides. The ring follows its control when the control moves or changes size.
//
// The ring is drawn by a small widget laid over the control inside the nearest scroll column (or
// the root), so that it scrolls with the control and is not cut by the control's own row. It
// takes no input and no focus.
//
// One per panel root, made by the root and living as long as it. Main thread only.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <vector>

class QPalette;
class QWidget;

namespace orvella {

class FocusRing final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 2;
  static constexpr int kGap = 1;
  static constexpr double kMinimumContrast = 3.0;

  explicit FocusRing(QWidget* root);
  ~FocusRing() override;

  // The ring's colour on `palette`'s window colour.
  static QColor color(const QPalette& palette);

  // The control the ring is around, while it shows; none otherwise.
  QWidget* markedControl() const;
  // Where the ring is drawn, in the root's coordinates, while it shows; empty otherwise.
  QRect ringArea() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Ring;
  void follow(QWidget* control);
  void place();
  void unwatch();

  QWidget* root_;
  QPointer<QWidget> control_;
  QPointer<Ring> ring_;
  std::vector<QPointer<QWidget>> watched_;  // the control and its ancestors up to the ring's parent
  bool keyboard_ = false;
};

}  // namespace orvella
