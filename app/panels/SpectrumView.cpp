/*
 * setBands() stores the band levels and repaints the inner canvas. The canvas's paintEvent asks
 * the static layout() for each bar's track and level rectangles inside the padded drawing area,
 * then fills them. layout() depends only on its arguments, so it can be used apart from painting.
 * The legend marks are spread by stretches and inset by the same padding as the bars.
 */
#include "app/panels/SpectrumView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "app/panels/PanelStyle.h"

namespace orvella {

namespace {

constexpr double kBarGap = 3;
constexpr double kBarCorner = 1.5;
// A band at -66 dB or lower draws only the 2-point stub, and one at 0 dB or higher draws the full
// height.
constexpr double kFloorDB = 66;

// The dark rounded background with the bars inset by the padding.
class SpectrumCanvas final : public QWidget {
 public:
  explicit SpectrumCanvas(SpectrumView* owner) : QWidget(owner), owner_(owner) {
    // 72 points of drawing plus 8 points of padding above and below make 88.
    setFixedHeight(static_cast<int>(SpectrumView::kCanvasHeight + 2 * SpectrumView::kPadding));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(background, QColor::fromRgbF(0, 0, 0, 0.88f));

    const double pad = SpectrumView::kPadding;
    const double w = width() - 2 * pad;
    const double h = SpectrumView::kCanvasHeight;
    // Translating by the padding puts the origin that layout() uses at the drawing area's top
    // left.
    p.translate(pad, pad);
    const auto bars = SpectrumView::layout(owner_->bands(), w, h);
    QLinearGradient gradient;
    for (const auto& bar : bars) {
      QPainterPath track;
      track.addRoundedRect(bar.track, kBarCorner, kBarCorner);
      p.fillPath(track, QColor::fromRgbF(1, 1, 1, 0.07f));
      // Bottom to top over the whole canvas height, so short bars stay green.
      gradient.setStart(bar.track.left(), h);
      gradient.setFinalStop(bar.track.left(), 0);
      const QColor green = QColor::fromRgbF(0.2f, 0.85f, 0.4f, 1);
      gradient.setStops({{0.0, green}, {0.55, green}, {0.78, QColor(255, 204, 0)}, {0.9, QColor(255, 149, 0)},
                         {1.0, QColor(255, 59, 48)}});
      QPainterPath level;
      level.addRoundedRect(bar.level, kBarCorner, kBarCorner);
      p.fillPath(level, gradient);
    }
  }

 private:
  SpectrumView* owner_;
};

}  // namespace

SpectrumView::SpectrumView(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  canvas_ = new SpectrumCanvas(this);
  column->addWidget(canvas_);

  auto* legend = new QHBoxLayout;
  // The legend uses the same inset as the bars, so the first and last marks sit at the ends of the
  // bars' span.
  legend->setContentsMargins(static_cast<int>(kPadding), 0, static_cast<int>(kPadding), 0);
  // QT_TR_NOOP only marks the strings for translation; tr() below translates them at display time.
  const char* marks[] = {QT_TR_NOOP("50 Hz"), QT_TR_NOOP("250"), QT_TR_NOOP("1k"), QT_TR_NOOP("4k"), QT_TR_NOOP("15 kHz")};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) legend->addStretch(1);
    auto* mark = new QLabel(tr(marks[i]), this);
    mark->setFont(desktop::SystemStyle::systemFont(8));
    QPalette pal = mark->palette();
    pal.setColor(QPalette::WindowText, desktop::SystemStyle::tertiaryText(palette()));
    mark->setPalette(pal);
    legend->addWidget(mark);
  }
  column->addLayout(legend);
}

void SpectrumView::setBands(std::vector<float> bands) {
  bands_ = std::move(bands);
  canvas_->update();
}

std::vector<SpectrumView::Bar> SpectrumView::layout(const std::vector<float>& bands, double width, double height) {
  std::vector<Bar> bars;
  const std::size_t n = bands.size();
  if (n == 0) return bars;
  const double m = static_cast<double>(std::max<std::size_t>(n, 1));
  // Example: a width of 300 with 10 bands gives (300 - 27) / 10 = 27.3 per bar and a pitch of
  // 30.3, so the last bar ends exactly at 300.
  const double barWidth = (width - kBarGap * (m - 1)) / m;
  const double pitch = barWidth + kBarGap;
  bars.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * pitch;
    // Example: -33 dB gives (-33 + 66) / 66 = 0.5, a level 36 high on a 72-point canvas; NaN fails
    // the test below and is treated as 0.
    float v = (bands[i] + static_cast<float>(kFloorDB)) / static_cast<float>(kFloorDB);
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    const double h = std::max(2.0, static_cast<double>(v) * height);
    // Each level rectangle sits at the bottom of its track, with its top at the height minus its
    // own height.
    bars.push_back({QRectF(x, 0, barWidth, height), QRectF(x, height - h, barWidth, h)});
  }
  return bars;
}

}  // namespace orvella
