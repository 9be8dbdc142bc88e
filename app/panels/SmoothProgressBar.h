#pragma once
// A thin progress bar, 6 points high: a rounded track and an accent-coloured bar as wide as the
// value's share (0 at or below 0, full at or above 1). Each change slides linearly over 0.05 s,
// the mic check's tick, so the bar moves continuously instead of in steps.
//
// Main thread only.
#include <QVariantAnimation>
#include <QWidget>

namespace orvella {

class SmoothProgressBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 6;

  explicit SmoothProgressBar(QWidget* parent = nullptr);

  double value() const { return value_; }
  void setValue(double value);
  // The bar's share of the width once any animation has ended.
  static double fraction(double value);

  QSize sizeHint() const override { return {120, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0;
  double shown_ = 0;
  QVariantAnimation animation_;
};

}  // namespace orvella
