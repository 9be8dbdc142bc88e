#pragma once
// The card "Look — applies to Orvella output": the built-in looks in a pull-down menu titled with
// the look the values match ("Custom Look" when none does), the ten look sliders, and "Reset Look",
// which returns all sixteen picture values, the background's included, to their defaults. Every
// value is the camera manager's adjustments.
//
// Main thread only.
#include <QWidget>

#include <vector>

class QPushButton;

namespace orvella {

class CameraManager;
class ControlSection;
class LookSlider;
class PullDownMenu;

class LookSection final : public QWidget {
  Q_OBJECT

 public:
  explicit LookSection(CameraManager& camera, QWidget* parent = nullptr);

  ControlSection* card() const { return card_; }
  PullDownMenu* lookMenu() const { return menu_; }
  // Warmth, Tint, Exposure, Brightness, Contrast, Saturation, Vibrance, Sharpness, Gamma, Vignette.
  const std::vector<LookSlider*>& sliders() const { return sliders_; }
  QPushButton* resetButton() const { return reset_; }

 private:
  void refresh();

  CameraManager& camera_;
  ControlSection* card_;
  PullDownMenu* menu_;
  std::vector<LookSlider*> sliders_;
  QPushButton* reset_;
};

}  // namespace orvella
