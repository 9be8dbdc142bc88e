/*
 * Builds a row of checkable tool buttons joined in one exclusive QButtonGroup, with each button's
 * group id equal to its index, and gives them accessibility through a factory that is installed
 * once per process. A click reaches selected() through the group's idClicked, while
 * setCurrentIndex() checks a segment directly and does not emit selected(). Whenever a segment
 * becomes checked, and whenever focus leaves the row, placeTabStop() lets only the chosen segment
 * take Tab focus, or the first segment while none is chosen. The accessible roles of the row and
 * its segments are read from kind() at each query, so setKind() takes effect without rebuilding
 * anything.
 */
#include "app/panels/SegmentedPicker.h"

#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>

#include <algorithm>

namespace orvella {

namespace {

// Tabs give a page tab list; any other kind, or a null picker, gives a plain grouping.
QAccessible::Role pickerRole(const SegmentedPicker* picker) {
  return picker && picker->kind() == SegmentedPicker::Kind::tabs ? QAccessible::PageTabList : QAccessible::Grouping;
}

// A segment: a page tab of a tab switch, else a radio button, named by its label.
class AccessibleSegment final : public QAccessibleWidget {
 public:
  explicit AccessibleSegment(SegmentButton* segment) : QAccessibleWidget(segment, QAccessible::RadioButton) {}

  QAccessible::Role role() const override {
    // qobject_cast yields null when the segment's parent is not a SegmentedPicker, and pickerRole
    // turns that into the radio button role.
    const auto* picker = qobject_cast<const SegmentedPicker*>(widget()->parentWidget());
    return pickerRole(picker) == QAccessible::PageTabList ? QAccessible::PageTab : QAccessible::RadioButton;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      // An explicit accessible name wins; otherwise the segment's label text is read out.
      return name.isEmpty() ? button()->text() : name;
    }
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Page tabs report selection and radio buttons report checking, both taken from the button's
    // checked state.
    if (role() == QAccessible::PageTab) {
      s.selectable = true;
      s.selected = button()->isChecked();
    } else {
      s.checkable = true;
      s.checked = button()->isChecked();
    }
    return s;
  }

  // Press is listed first so it is the default action; the base actions follow it.
  QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      // click() goes through the group, so a press from assistive technology emits selected() just
      // as a mouse click does; a disabled segment ignores it.
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

class AccessiblePicker final : public QAccessibleWidget {
 public:
  explicit AccessiblePicker(SegmentedPicker* picker) : QAccessibleWidget(picker, QAccessible::Grouping) {}
  QAccessible::Role role() const override { return pickerRole(static_cast<const SegmentedPicker*>(widget())); }
};

// Returning null for every other class name leaves those objects to Qt's other accessibility
// factories.
QAccessibleInterface* accessibleSegments(const QString& className, QObject* object) {
  if (className == QLatin1String(SegmentButton::staticMetaObject.className())) {
    return new AccessibleSegment(static_cast<SegmentButton*>(object));
  }
  if (className == QLatin1String(SegmentedPicker::staticMetaObject.className())) {
    return new AccessiblePicker(static_cast<SegmentedPicker*>(object));
  }
  return nullptr;
}

void installAccessibleSegments() {
  // The function-local static runs the lambda only once, so building several pickers registers the
  // factory a single time.
  static const bool installed = [] {
    QAccessible::installFactory(accessibleSegments);
    return true;
  }();
  (void)installed;
}

}  // namespace

SegmentedPicker::SegmentedPicker(const QStringList& labels, ControlSize size, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  installAccessibleSegments();
  auto* row = new QHBoxLayout(this);
  // With no margins and no spacing the segments touch and read as one control.
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_->setExclusive(true);
  for (int i = 0; i < labels.size(); ++i) {
    auto* segment = new SegmentButton(this);
    segment->setText(labels[i]);
    segment->setCheckable(true);
    segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    PanelStyle::setControlSize(segment, size);
    // One rounded control: the outer segments carry the corners, the chosen one the accent.
    const bool first = i == 0;
    const bool last = i == labels.size() - 1;
    // Example with three labels: the first gets radius 5 on the left and 0 on the right and keeps
    // its left border; the middle gets 0 and 0 and loses its left border; the last gets 0 and 5
    // and loses its left border. Neighbours therefore never draw a doubled 1-pixel line. A single
    // label is both first and last, so it gets radius 5 on both sides.
    segment->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid palette(mid); background: palette(button);"
                                          " padding: 1px 8px; border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                                          " border-top-right-radius: %2px; border-bottom-right-radius: %2px; %3 }"
                                          " QToolButton:checked { background: palette(highlight);"
                                          " color: palette(highlighted-text); }")
                               .arg(first ? 5 : 0)
                               .arg(last ? 5 : 0)
                               .arg(first ? QString() : QStringLiteral("border-left: none;")));
    // The id is the index, so checkedId() serves as currentIndex() and idClicked reports the index
    // directly.
    group_->addButton(segment, i);
    PanelStyle::takeWheelOnlyWhenFocused(segment);
    // The picker watches each segment lose focus in eventFilter().
    segment->installEventFilter(this);
    row->addWidget(segment);
    segments_.push_back(segment);
  }
  connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::selected);
  // idToggled also fires for setChecked() calls, so a change from a binding moves the Tab stop
  // too; the unchecking half of a switch is ignored so the work runs only once.
  connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) placeTabStop();
  });
  placeTabStop();
}

void SegmentedPicker::placeTabStop() {
  // A button of an exclusive group makes itself the group's Tab stop when it takes the focus (the
  // arrow keys move it without choosing while nothing is chosen); the stop goes back to the chosen
  // segment whenever the choice changes or the focus leaves the group.
  const int chosen = std::max(0, currentIndex());
  // This is StrongFocus without TabFocus: the segment still takes focus by click, but Tab skips
  // it.
  constexpr auto withoutTab = static_cast<Qt::FocusPolicy>(Qt::StrongFocus & ~Qt::TabFocus);
  for (int i = 0; i < count(); ++i) {
    segments_[static_cast<size_t>(i)]->setFocusPolicy(i == chosen ? Qt::StrongFocus : withoutTab);
  }
}

bool SegmentedPicker::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // During FocusOut, focusWidget() is already the widget gaining focus. An arrow move to a
    // sibling segment keeps that segment as a temporary stop, while focus leaving the row, or
    // still resting on the segment that lost it, resets the stop.
    QWidget* next = QApplication::focusWidget();
    if (!next || !isAncestorOf(next) || next == watched) placeTabStop();
  }
  // The filter only observes; every event passes on unconsumed.
  return QWidget::eventFilter(watched, event);
}

// checkedId() is -1 when no segment is checked.
int SegmentedPicker::currentIndex() const { return group_->checkedId(); }

void SegmentedPicker::setCurrentIndex(int index) {
  if (index >= 0 && index < count()) {
    // setChecked() emits no click, so selected() stays silent; the group's idToggled moves the Tab
    // stop.
    segments_[static_cast<size_t>(index)]->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked; lift that for a moment to show no choice.
  group_->setExclusive(false);
  // This branch covers -1 and any out-of-range index alike: with 3 segments, both 3 and -5 clear
  // the choice.
  for (QAbstractButton* segment : segments_) segment->setChecked(false);
  group_->setExclusive(true);
  // Unchecking fires only the unchecked idToggled, which is ignored, so the stop is moved back to
  // the first segment here.
  placeTabStop();
}

QAbstractButton* SegmentedPicker::segment(int index) const {
  // An out-of-range index gives null instead of failing.
  return index >= 0 && index < count() ? segments_[static_cast<size_t>(index)] : nullptr;
}

}  // namespace orvella
