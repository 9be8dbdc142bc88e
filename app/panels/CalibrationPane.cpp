/*
 * Shows the mic calibration panel: a heading naming the device, guidance, a 16-pixel meter, a
 * verdict line and a Done button. setState drives it all: verdict maps the speech peak against the
 * green zone to a text and tint, and the meter moves to the new level, peak and zone. The meter
 * slides its bar from wherever it is drawn to the new target over 80 ms, but only when the level
 * changed and the meter is visible; otherwise it jumps. meterGeometry computes the same rectangles
 * the meter paints, as plain numbers.
 */
#include "app/panels/CalibrationPane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "app/panels/MeterScale.h"
#include "app/panels/StatusLabel.h"

namespace orvella {

namespace {

// The 16-point meter: track, zone band, level bar in the middle, peak marker in the verdict tint.
class CalibrationMeter final : public QWidget {
 public:
  explicit CalibrationMeter(QWidget* parent) : QWidget(parent) {
    // The track, zone band, bar and marker all span this 16 pixel height.
    setFixedHeight(16);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_.setDuration(80);
    animation_.setEasingCurve(QEasingCurve::Linear);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    // Each animation tick stores the 0 to 1 progress that shown() uses to blend from_ with the
    // target, then repaints.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      progress_ = v.toDouble();
      update();
    });
  }

  void setState(float levelDB, float speechPeakDB, CalibrationPane::Zone zone, QColor marker) {
    // Only a level change animates; a change to only the peak or the zone draws at once.
    const bool levelChanged = levelDB != target_.level;
    // Captured before the target changes, so an animation interrupted midway starts again from
    // where it is drawn, not from the old target.
    from_ = shown();
    target_ = {levelDB, speechPeakDB, zone};
    marker_ = marker;
    progress_ = 1;
    // A hidden meter takes the new values at once and starts no animation.
    if (levelChanged && isVisible()) {
      progress_ = 0;
      animation_.stop();
      animation_.start();
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(track, desktop::SystemStyle::foreground(palette(), desktop::HierarchyLevel::quaternary));
    const Fractions f = shown();
    QColor zone = PanelStyle::fillColor(Tint::green, palette());
    zone.setAlphaF(0.25f);
    // The zone band spans the full height at a quarter opacity.
    p.fillRect(QRectF(w * f.zoneLower, 0, w * (f.zoneUpper - f.zoneLower), height()), zone);
    QPainterPath level;
    // A 6 pixel bar at y = 5 is centred in 16; at least 2 wide, so it stays visible at the floor.
    level.addRoundedRect(QRectF(0, 5, std::max(2.0, w * f.level), 6), 4, 4);
    p.fillPath(level, QColor::fromRgbF(1, 1, 1, 0.75f));
    // A 3 pixel marker centred on the peak, hence the 1.5 offset.
    p.fillRect(QRectF(w * f.peak - 1.5, 0, 3, height()), marker_);
  }

 private:
  struct Target {
    float level = -120, peak = -120;
    // The defaults, -120 dB and a zone of -19 to -7, are the same as the pane's first setState.
    CalibrationPane::Zone zone{-19.0f, -7.0f};
  };
  struct Fractions {
    double level, peak, zoneLower, zoneUpper;
  };
  static Fractions fractionsOf(const Target& t) {
    return {MeterScale::fraction(t.level), MeterScale::fraction(t.peak), MeterScale::fraction(t.zone.first),
            MeterScale::fraction(t.zone.second)};
  }
  Fractions shown() const {
    const Fractions to = fractionsOf(target_);
    // Once the animation has ended, draws the target directly.
    if (progress_ >= 1) return to;
    auto mix = [this](double a, double b) { return a + (b - a) * progress_; };
    return {mix(from_.level, to.level), mix(from_.peak, to.peak), mix(from_.zoneLower, to.zoneLower),
            mix(from_.zoneUpper, to.zoneUpper)};
  }

  Target target_;
  Fractions from_ = fractionsOf(Target{});
  QColor marker_;
  double progress_ = 1;
  QVariantAnimation animation_;
};

}  // namespace

CalibrationPane::Verdict CalibrationPane::verdict(float p, Zone zone) {
  const auto [lower, upper] = zone;
  // With zone (-19, -7): a peak below -60 is still listening, below -26 is orange, -26 up to -19
  // is yellow, -19 to -7 is green, and above -7 is red.
  if (p < -60) return {tr("Listening — speak at your normal volume…"), Tint::secondary};
  if (p < lower - 7) return {tr("Turn the mic's gain dial UP ↑"), Tint::orange};
  if (p < lower) return {tr("Close — nudge the dial up a touch"), Tint::yellow};
  if (lower <= p && p <= upper) return {tr("In the zone — if you hear hum, back off a little, then hit Done ✓"), Tint::green};
  return {tr("Too hot — turn the mic's gain dial DOWN ↓"), Tint::red};
}

CalibrationPane::MeterGeometry CalibrationPane::meterGeometry(double width, float levelDB, float speechPeakDB,
                                                              Zone zone) {
  const double lower = MeterScale::fraction(zone.first);
  const double upper = MeterScale::fraction(zone.second);
  // Band left edge and width, bar width (at least 2) and marker left edge, the same figures
  // paintEvent draws.
  return {width * lower, width * (upper - lower), std::max(2.0, width * MeterScale::fraction(levelDB)),
          width * MeterScale::fraction(speechPeakDB) - 1.5};
}

CalibrationPane::CalibrationPane(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);
  heading_ = new StatusLabel(QStringLiteral("ear"), QString(), Tint::primary, desktop::TextStyle::caption,
                             QFont::DemiBold, this);
  column->addWidget(heading_);
  column->addWidget(PanelStyle::caption(
      tr("Speak normally and set the mic's gain dial so your loudest words land around the middle of the green zone. "
         "Don't chase the top — cranked preamps add hiss and hum. Done splits the remaining gain to −12 dBFS across "
         "two clean digital stages automatically."),
      this));
  meter_ = new CalibrationMeter(this);
  column->addWidget(meter_);
  auto* row = new QHBoxLayout;
  verdict_ = PanelStyle::text(QString(), desktop::TextStyle::caption, /*secondary=*/false, this);
  verdict_->setFont(desktop::SystemStyle::font(desktop::TextStyle::caption, QFont::DemiBold));
  verdict_->setWordWrap(true);
  row->addWidget(verdict_, 1);
  done_ = new QPushButton(tr("Done"), this);
  PanelStyle::setControlSize(done_, ControlSize::small);
  row->addWidget(done_);
  column->addLayout(row);
  connect(done_, &QPushButton::clicked, this, &CalibrationPane::done);
  // Starts with no device name and -120 dB, which gives the "Listening" verdict in the secondary
  // tint.
  setState(QString(), -120, -120, {-19.0f, -7.0f});
}

void CalibrationPane::setState(const QString& deviceName, float levelDB, float speechPeakDB, Zone zone) {
  heading_->setText(tr("Listening to: %1").arg(deviceName));
  const Verdict v = verdict(speechPeakDB, zone);
  verdict_->setText(v.text);
  PanelStyle::setTint(verdict_, v.tint);
  // A marker in the secondary style would vanish on the track; it takes the primary colour.
  const QColor marker = PanelStyle::color(v.tint == Tint::secondary ? Tint::primary : v.tint, palette());
  // The static_cast holds because meter_ is only ever set to the CalibrationMeter made in the
  // constructor.
  static_cast<CalibrationMeter*>(meter_)->setState(levelDB, speechPeakDB, zone, marker);
}

QString CalibrationPane::heading() const { return heading_->text(); }

void CalibrationPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath background;
  background.addRoundedRect(QRectF(rect()), 6, 6);
  // A recessed well: a quarter black darkens a dark panel; on a light one that would make a mid grey
  // on which no tint reads, so the light palette's well is only faintly darker than its card.
  const bool dark = desktop::SystemStyle::isDark(palette());
  p.fillPath(background, QColor::fromRgbF(0, 0, 0, dark ? 0.25f : 0.05f));
}

}  // namespace orvella
