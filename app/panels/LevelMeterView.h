#pragma once
// The Mic tab's level meter, 8 points high: a track, a level bar (green, green, yellow, red along
// the bar itself) as wide as the level's share of -60 ... 0 dBFS, and a 2-point peak marker
// centred on the peak's position. Level changes animate linearly over 0.08 s.
//
// Main thread only.
#include <QVariantAnimation>
#include <QWidget>

namespace orvella {

class LevelMeterView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 8;

  explicit LevelMeterView(QWidget* parent = nullptr);

  void setLevels(float levelDB, float peakDB);
  float levelDB() const { return levelDB_; }
  float peakDB() const { return peakDB_; }

  // Geometry once any animation has ended, for a meter `width` wide.
  static double levelBarWidth(double width, float levelDB);
  static double peakMarkerX(double width, float peakDB);

  QSize sizeHint() const override { return {200, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float levelDB_ = -120;
  float peakDB_ = -120;
  double shownLevel_ = 0;  // fractions as drawn while animating
  double shownPeak_ = 0;
  QVariantAnimation animation_;
  double fromLevel_ = 0, fromPeak_ = 0;
};

}  // namespace orvella
