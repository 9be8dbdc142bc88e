#pragma once
// A continuous horizontal slider over a range of doubles (the value moves in 1/1000 steps of the
// range). setValue() from a binding is silent; only the user's moves emit edited() with the new
// value. A value outside the range is drawn at the nearer end.
//
// Main thread only.
#include <QSlider>

#include "app/panels/PanelStyle.h"

namespace orvella {

class ValueSlider final : public QSlider {
  Q_OBJECT

 public:
  static constexpr int kSteps = 1000;

  ValueSlider(double minimum, double maximum, QWidget* parent = nullptr);

  double minimumValue() const { return minimum_; }
  double maximumValue() const { return maximum_; }
  // The value at the slider's position.
  double value() const;
  // Moves the slider to `value` without reporting an edit.
  void setValue(double value);
  // A new range (a camera control's, known only once probed); set the value after it.
  void setBounds(double minimum, double maximum);

 signals:
  void edited(double value);

 private:
  int position(double value) const;

  double minimum_;
  double maximum_;
  bool syncing_ = false;
};

}  // namespace orvella
