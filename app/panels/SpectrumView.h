#pragma once
// The Mic tab's live spectrum: one rounded bar per band over a dark rounded background, 72 points
// of drawing height, with the legend "50 Hz", "250", "1k", "4k", "15 kHz" below. A band's bar
// rises with its level over -66 ... 0 dB (at least a 2-point stub); the colours run from green
// through yellow and orange to red over the height of the whole canvas, not of the bar.
//
// Main thread only; drawn in one pass.
#include <QRectF>
#include <QWidget>

#include <vector>

namespace orvella {

class SpectrumView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kCanvasHeight = 72;
  static constexpr double kPadding = 8;

  explicit SpectrumView(QWidget* parent = nullptr);

  void setBands(std::vector<float> bands);
  const std::vector<float>& bands() const { return bands_; }
  QWidget* canvas() const { return canvas_; }

  struct Bar {
    QRectF track;
    QRectF level;
  };
  // The tracks and bars of `bands` on a canvas of `width` x `height`, origin at its top left.
  static std::vector<Bar> layout(const std::vector<float>& bands, double width, double height);

 private:
  std::vector<float> bands_;
  QWidget* canvas_;
};

}  // namespace orvella
