#pragma once
// The guide shown while the microphone's gain dial is calibrated: whose microphone it listens to,
// what to do, a meter over -60 ... 0 dBFS with the green target zone, the raw level bar and the
// held speech peak, the verdict on that peak, and "Done".
//
// The verdict, first match wins, with p the speech peak and the zone lower ... upper:
//   p < -60          "Listening — speak at your normal volume…"                   secondary
//   p < lower - 7    "Turn the mic's gain dial UP ↑"                              orange
//   p < lower        "Close — nudge the dial up a touch"                           yellow
//   p <= upper       "In the zone — if you hear hum, back off a little, then hit Done ✓"  green
//   otherwise (also not a number)  "Too hot — turn the mic's gain dial DOWN ↓"   red
//
// Main thread only.
#include <QString>
#include <QWidget>

#include <utility>

#include "app/panels/PanelStyle.h"

class QLabel;
class QPushButton;

namespace orvella {

class StatusLabel;

class CalibrationPane final : public QWidget {
  Q_OBJECT

 public:
  using Zone = std::pair<float, float>;  // lower, upper in dBFS

  struct Verdict {
    QString text;
    Tint tint;
  };
  static Verdict verdict(float speechPeakDB, Zone zone);

  explicit CalibrationPane(QWidget* parent = nullptr);

  void setState(const QString& deviceName, float levelDB, float speechPeakDB, Zone zone);

  QString heading() const;
  QLabel* verdictLabel() const { return verdict_; }
  QPushButton* doneButton() const { return done_; }
  QWidget* meter() const { return meter_; }

  struct MeterGeometry {
    double zoneX, zoneWidth;
    double levelWidth;
    double peakX;
  };
  // The meter's shapes once any animation has ended, for a meter `width` wide.
  static MeterGeometry meterGeometry(double width, float levelDB, float speechPeakDB, Zone zone);

 signals:
  void done();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusLabel* heading_;
  QWidget* meter_;
  QLabel* verdict_;
  QPushButton* done_;
};

}  // namespace orvella
