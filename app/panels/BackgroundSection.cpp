/*
 * Builds the "Background" card's widgets and keeps them in step with the camera manager's
 * VideoAdjustments. Every edit copies the current adjustments, changes one field and writes the
 * whole value back; the manager's adjustmentsChanged signal then runs refresh, which sets the
 * picker, row visibility, hue and the Reset button from the stored values. The hue slider is drawn
 * over a gradient track built from tintGradientHues. Reset writes its five defaults one
 * setAdjustments at a time, so refresh runs after each.
 */
#include "app/panels/BackgroundSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "app/panels/ControlSection.h"
#include "app/panels/LookSlider.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/ValueSlider.h"
#include "app/video/BackgroundStyle.h"
#include "app/video/CameraManager.h"

namespace orvella {

namespace {

constexpr double kTintShownAbove = 0.01;
// Matches the 6px groove height in the slider's style sheet, so the painted capsule sits where the
// groove would.
constexpr double kHueTrackHeight = 6;

// The hue slider's track: a capsule through the hues the slider's range covers, drawn behind
// the slider, whose own groove is clear.
class HueTrack final : public QWidget {
 public:
  HueTrack(ValueSlider* slider, QWidget* parent) : QWidget(parent) {
    // The slider fills this widget with no margins, so the track painted behind it spans the
    // slider's full width.
    auto* layer = new QHBoxLayout(this);
    layer->setContentsMargins(0, 0, 0, 0);
    layer->addWidget(slider);
    // A transparent groove lets the gradient painted in paintEvent show through; only the white
    // round handle is drawn by the slider.
    slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { background: transparent; border: none; height: 6px; }"
        "QSlider::handle:horizontal { background: white; border: 1px solid rgba(0, 0, 0, 90);"
        " width: 12px; margin: -4px 0; border-radius: 6px; }"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A capsule centred vertically, as wide as the widget.
    const QRectF capsule(0, (height() - kHueTrackHeight) / 2, width(), kHueTrackHeight);
    QLinearGradient gradient(capsule.topLeft(), capsule.topRight());
    const std::vector<double> hues = BackgroundSection::tintGradientHues();
    for (std::size_t i = 0; i < hues.size(); ++i) {
      // Stops are spread evenly: with 13 hues they fall at 0, 1/12, ... 1, one per 30° step.
      gradient.setColorAt(static_cast<double>(i) / static_cast<double>(hues.size() - 1),
                          QColor::fromHsvF(static_cast<float>(hues[i]), 0.9f, 0.95f));
    }
    QPainterPath path;
    // A corner radius of half the height makes the ends fully round.
    path.addRoundedRect(capsule, kHueTrackHeight / 2, kHueTrackHeight / 2);
    p.fillPath(path, gradient);
  }
};

}  // namespace

std::vector<double> BackgroundSection::tintGradientHues() {
  std::vector<double> hues;
  // Thirteen steps of 30° from -180° to 180°, each a fraction of a turn.
  for (int i = -6; i <= 6; ++i) {
    double hue = i * 30.0 / 360.0;
    // Dropping the whole part and adding 1 to negatives maps each hue into [0, 1): i = -6 gives
    // -0.5 then 0.5, i = -1 gives 11/12, i = 6 gives 0.5.
    hue -= std::trunc(hue);
    if (hue < 0) hue += 1;
    hues.push_back(hue);
  }
  return hues;
}

BackgroundSection::BackgroundSection(CameraManager& camera, QWidget* parent) : QWidget(parent), camera_(camera) {
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);

  style_ = new SegmentedPicker({tr("Off"), tr("Blur"), tr("Bokeh")}, ControlSize::small);
  style_->setAccessibleName(tr("Background style"));
  rows->addWidget(style_);
  // The picker's index selects the style by position in BackgroundStyles::allCases, the same order
  // refresh uses to find the index.
  connect(style_, &SegmentedPicker::selected, this, [this](int index) {
    VideoAdjustments edited = camera_.adjustments();
    edited.backgroundStyle = BackgroundStyles::allCases.at(static_cast<std::size_t>(index));
    camera_.setAdjustments(edited);
  });

  styleRows_ = new QWidget;
  auto* styled = new QVBoxLayout(styleRows_);
  styled->setContentsMargins(0, 0, 0, 0);
  using A = VideoAdjustments;
  // Each lookSlider binds one field of VideoAdjustments with its range and value format, and
  // writes it to the camera manager.
  amount_ = lookSlider(camera_, tr("Amount"), &A::backgroundAmount, {0, 1}, LookSlider::wholePercent());
  tint_ = lookSlider(camera_, tr("Background tint"), &A::backgroundTint, {0, 1}, LookSlider::wholePercent());

  tintColorRow_ = new QWidget;
  auto* tintColor = new QVBoxLayout(tintColorRow_);
  tintColor->setContentsMargins(0, 0, 0, 0);
  tintColor->setSpacing(2);
  auto* tintTitle = new QHBoxLayout;
  tintTitle->addWidget(PanelStyle::text(tr("Tint color"), desktop::TextStyle::caption, /*secondary=*/false));
  tintTitle->addStretch(1);
  tintColor->addLayout(tintTitle);
  // Hue runs from -180 to 180, the same span as the gradient behind it.
  hue_ = new ValueSlider(-180, 180);
  hue_->setAccessibleName(tr("Tint color"));
  PanelStyle::setControlSize(hue_, ControlSize::mini);
  tintColor->addWidget(new HueTrack(hue_, tintColorRow_));
  // Writes only the hue, into a copy of the current adjustments, so other fields keep their
  // values.
  connect(hue_, &ValueSlider::edited, this, [this](double hue) {
    VideoAdjustments edited = camera_.adjustments();
    edited.backgroundHue = hue;
    camera_.setAdjustments(edited);
  });

  brightness_ = lookSlider(camera_, tr("Background brightness"), &A::backgroundBrightness, {-0.4, 0.4},
                           LookSlider::format("%+.2f"));
  saturation_ = lookSlider(camera_, tr("Background saturation"), &A::backgroundSaturation, {0, 2},
                           LookSlider::format("%.2f"));
  // The order here is the order on screen: amount, tint, tint colour, brightness, saturation.
  for (QWidget* row : {static_cast<QWidget*>(amount_), static_cast<QWidget*>(tint_), tintColorRow_,
                       static_cast<QWidget*>(brightness_), static_cast<QWidget*>(saturation_)}) {
    styled->addWidget(row);
  }

  auto* resetRow = new QHBoxLayout;
  resetRow->addWidget(PanelStyle::caption(tr("You stay untouched; the background is blurred and tinted independently.")),
                      1);
  reset_ = new QPushButton(tr("Reset"));
  PanelStyle::setControlSize(reset_, ControlSize::small);
  resetRow->addWidget(reset_);
  styled->addLayout(resetRow);
  connect(reset_, &QPushButton::clicked, this, &BackgroundSection::reset);
  rows->addWidget(styleRows_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new ControlSection(tr("Background"), content);
  outer->addWidget(card_);

  // Connected before the first refresh, so the widgets start from the current values and then
  // follow each change from any source.
  connect(&camera_, &CameraManager::adjustmentsChanged, this, &BackgroundSection::refresh);
  refresh();
}

void BackgroundSection::refresh() {
  const VideoAdjustments& a = camera_.adjustments();
  int index = 0;
  // If the stored style is not found, index stays 0, the first picker segment.
  for (std::size_t i = 0; i < BackgroundStyles::allCases.size(); ++i) {
    if (BackgroundStyles::allCases[i] == a.backgroundStyle) index = static_cast<int>(i);
  }
  style_->setCurrentIndex(index);
  // Style "none" hides every value row but keeps the values for the next style chosen.
  styleRows_->setVisible(a.backgroundStyle != BackgroundStyle::none);
  tintColorRow_->setVisible(a.backgroundTint > kTintShownAbove);
  hue_->setValue(a.backgroundHue);
  // The style and the hue are not part of what "Reset" restores.
  const VideoAdjustments defaults;
  // Tint is judged by the display threshold, not by equality: a tint of 0.005 still counts as
  // default.
  const bool atDefaults = a.backgroundAmount == defaults.backgroundAmount &&
                          a.backgroundSaturation == defaults.backgroundSaturation &&
                          !(a.backgroundTint > kTintShownAbove) && a.backgroundBrightness == defaults.backgroundBrightness;
  // Style and hue do not enter this test, so changing only them leaves Reset disabled.
  reset_->setEnabled(!atDefaults);
}

void BackgroundSection::reset() {
  // One assignment per value, as each slider would make it.
  const VideoAdjustments defaults;
  for (double VideoAdjustments::*field :
       {&VideoAdjustments::backgroundAmount, &VideoAdjustments::backgroundHue, &VideoAdjustments::backgroundTint,
        &VideoAdjustments::backgroundBrightness, &VideoAdjustments::backgroundSaturation}) {
    // Rereads the adjustments on each pass, so each write keeps the fields set by the ones before.
    VideoAdjustments edited = camera_.adjustments();
    edited.*field = defaults.*field;
    // Each write emits adjustmentsChanged, five in all, and refresh runs after each.
    camera_.setAdjustments(edited);
  }
}

}  // namespace orvella
