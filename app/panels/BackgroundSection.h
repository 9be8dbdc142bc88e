#pragma once
// The card "Background": how the video engine treats the background behind the person (off,
// blur or bokeh) and, while a style is chosen, its amount, tint with the tint's hue, brightness and
// saturation, with a "Reset" of those values (the style and the hue aside). Every value is the
// camera manager's adjustments, written as a whole value per change.
//
// Main thread only.
#include <QWidget>

#include <vector>

class QPushButton;

namespace orvella {

class CameraManager;
class ControlSection;
class LookSlider;
class SegmentedPicker;
class ValueSlider;

class BackgroundSection final : public QWidget {
  Q_OBJECT

 public:
  explicit BackgroundSection(CameraManager& camera, QWidget* parent = nullptr);

  ControlSection* card() const { return card_; }
  SegmentedPicker* stylePicker() const { return style_; }
  // The rows shown while a style is chosen.
  QWidget* styleRows() const { return styleRows_; }
  LookSlider* amountSlider() const { return amount_; }
  LookSlider* tintSlider() const { return tint_; }
  QWidget* tintColorRow() const { return tintColorRow_; }
  ValueSlider* hueSlider() const { return hue_; }
  LookSlider* brightnessSlider() const { return brightness_; }
  LookSlider* saturationSlider() const { return saturation_; }
  QPushButton* resetButton() const { return reset_; }

  // The tint row's gradient: 13 hues (fractions of a turn) from -180° to 180° in steps of 30°.
  static std::vector<double> tintGradientHues();

 private:
  void refresh();
  void reset();

  CameraManager& camera_;
  ControlSection* card_;
  SegmentedPicker* style_;
  QWidget* styleRows_;
  LookSlider* amount_;
  LookSlider* tint_;
  QWidget* tintColorRow_;
  ValueSlider* hue_;
  LookSlider* brightness_;
  LookSlider* saturation_;
  QPushButton* reset_;
};

}  // namespace orvella
