// Every text of the panel against what is really behind it, measured on the panel as drawn (the
// offscreen platform renders it): 4.5:1 at least, 3:1 for rows dimmed because they do not apply,
// in the desktop's light and dark palettes.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <sstream>

#include "app/panels/AudioControlsView.h"
#include "app/panels/CalibrationPane.h"
#include "app/panels/CameraControlsView.h"
#include "app/panels/ControlSection.h"
#include "app/panels/FocusRing.h"
#include "app/panels/InputGainSection.h"
#include "app/panels/MenuBarView.h"
#include "app/panels/MenuBarPanelTestFixture.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/SwitchToggle.h"
#include "app/panels/VirtualCameraSection.h"
#include "app/shell/UpdaterManager.h"
#include "platform/login/SimulatedLoginItem.h"

namespace orvella {
namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(QRgb c) {
  // Turns an 8-bit sRGB component into linear light: values up to 0.04045 of full scale use the
  // straight segment, the rest the 2.4 power curve, so 0 maps to 0 and 255 to 1.
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  // Weighted sum of the linear channels: pure white gives 1.0, black 0.0, and green counts most.
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// Order does not matter, since the lighter luminance always goes on top and each side is offset by
// 0.05. White on black reads (1 + 0.05) / (0 + 0.05) = 21, and two equal colours read 1.
double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One measurement of a text rectangle. ratio starts at 1, so a rectangle of a single colour
// reports 1:1 with ink left at 0, and that fails every threshold used here.
struct Reading {
  QRgb background = 0;
  QRgb ink = 0;
  double ratio = 1;
};

// The background is the commonest colour of the text's rectangle; the ink its pixel that stands
// out most from it (the glyphs' solid cores).
Reading measure(const QImage& image, const QRect& area) {
  // Alpha is forced opaque before counting, so one colour grabbed with different alpha values
  // counts under a single key.
  QHash<QRgb, int> counts;
  // Clipping keeps pixel() inside the image. An area wholly outside it leaves counts empty, and
  // the reading stays at 1:1.
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  Reading reading;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    // The strict comparison keeps the first colour met among equal counts, and QHash order is
    // unspecified, so on a tie either colour may become the background.
    if (it.value() > most) most = it.value(), reading.background = it.key();
  }
  // The second pass runs over distinct colours, not pixels. It picks the colour farthest in
  // contrast from the background, so anti-aliased edge shades lying between ink and background
  // lose to the glyph cores.
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const double ratio = contrast(reading.background, it.key());
    if (ratio > reading.ratio) reading.ratio = ratio, reading.ink = it.key();
  }
  return reading;
}

// Where a widget draws its text, in its own coordinates; empty for a widget without text.
QRect textArea(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    // contentsRect leaves out the label's frame and margins.
    return label->text().isEmpty() ? QRect() : label->contentsRect();
  }
  // A check box is a QAbstractButton with text, so it must be excluded here, before the generic
  // button rules below.
  if (qobject_cast<const QCheckBox*>(w)) return {};  // the desktop style's own
  // Only tool buttons showing text beside an icon are measured, over their whole rect. Other tool
  // buttons fall through to the button rules.
  if (auto* tool = qobject_cast<const QToolButton*>(w); tool && tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon) {
    return tool->text().isEmpty() ? QRect() : tool->rect();  // a badge: symbol and text on the panel
  }
  auto* button = qobject_cast<const QAbstractButton*>(w);
  if (!button || button->text().isEmpty()) return {};
  // The rectangle is the text's advance plus 2 px, clamped to the widget width, over the full
  // height. A button 200 px wide whose text advances 57 px is measured over 59 × height.
  if (qobject_cast<const SwitchToggle*>(w) || w->parentWidget()->inherits("orvella::ControlSection")) {
    // Switches and card headers write their title at the left.
    return QRect(0, 0, std::min(w->width(), w->fontMetrics().horizontalAdvance(button->text()) + 2), w->height());
  }
  // Any other button with text, such as a QPushButton, is not measured.
  return {};
}

// True when the widget or any ancestor below root has an opacity under 1. root itself is never
// tested.
bool dimmed(const QWidget* w, const QWidget* root) {
  for (; w && w != root; w = w->parentWidget()) {
    if (PanelStyle::opacity(w) < 1) return true;
  }
  return false;
}

// Installed application-wide when the test parameter is true, so the same texts are also measured
// with #eeeeee ink on a #2d2d2d window.
QPalette darkPalette() {
  QPalette p;
  const QColor window(0x2d, 0x2d, 0x2d), text(0xee, 0xee, 0xee);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  p.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, QColor(0x3d, 0x7d, 0xd8));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
  p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
  p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  return p;
}

// The bool parameter picks the palette: false keeps the current palette, true installs
// darkPalette.
class PanelContrastTest : public MenuBarPanelTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MenuBarPanelTest::SetUp();
    // Saved before any change and restored in TearDown, so the palette does not leak into later
    // tests.
    saved_ = QApplication::palette();
    if (GetParam()) QApplication::setPalette(darkPalette());
    launchWithMicrophone();
    launchCamera();
  }
  void TearDown() override {
    QApplication::setPalette(saved_);
    MenuBarPanelTest::TearDown();
  }

  // Checks every shown text of `view`, scrolling `column` through its whole length.
  void checkTexts(MenuBarView& view, QScrollArea* column, const std::string& state) {
    // Pending events are handled first, so visibility and geometry are current before the texts
    // are collected.
    QCoreApplication::processEvents();
    QScrollBar* scroll = column->verticalScrollBar();
    std::vector<QWidget*> texts;
    // Texts are collected once. seen then lets each be measured at most once per call, at the
    // first scroll position where it fits wholly in the viewport.
    for (QWidget* w : view.findChildren<QWidget*>()) {
      if (w->isVisibleTo(&view) && !textArea(w).isEmpty()) texts.push_back(w);
    }
    std::vector<bool> seen(texts.size());
    // Each step is the viewport height minus 60, so successive screens overlap by 60 px and a text
    // cut by one edge fits in the next. With a 400 px viewport the positions are 0, 340, 680 and
    // so on. The floor of 20 keeps tiny viewports advancing.
    for (int top = 0;; top += std::max(20, column->viewport()->height() - 60)) {
      scroll->setValue(top);
      QCoreApplication::processEvents();
      // The whole view is grabbed at each position. Texts outside the column, such as tabs and
      // headers, are measured on the first pass.
      const QImage image = view.grab().toImage();
      const QRect viewport(column->viewport()->mapTo(&view, QPoint()), column->viewport()->size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        QWidget* w = texts[i];
        const QRect area(w->mapTo(&view, textArea(w).topLeft()), textArea(w).size());
        const bool inColumn = column->widget()->isAncestorOf(w);
        // A column text only partly inside the viewport waits for a later position. A text never
        // shown whole is never measured.
        if (seen[i] || (inColumn && !viewport.contains(area))) continue;
        seen[i] = true;
        const Reading r = measure(image, area);
        const double needed = dimmed(w, &view) ? 3.0 : 4.5;
        // Only labels and buttons get past textArea, so a widget that is not a QLabel is a
        // QAbstractButton here.
        const QString text = qobject_cast<QLabel*>(w) ? static_cast<QLabel*>(w)->text()
                                                      : static_cast<QAbstractButton*>(w)->text();
        ++measured_;
        measuredTexts_ << text;
        // Margin of this text over its threshold. A value below 1 means some text failed.
        worst_ = std::min(worst_, r.ratio / needed);
        EXPECT_GE(r.ratio, needed) << (GetParam() ? "dark" : "light") << ", " << state << ": \""
                                   << text.left(60).toStdString() << "\" "
                                   << QColor(r.ink).name().toStdString() << " on "
                                   << QColor(r.background).name().toStdString() << " reads " << r.ratio << ":1";
      }
      // With no scroll range the maximum is 0, so the loop runs exactly once.
      if (scroll->value() >= scroll->maximum()) break;
    }
  }

  QPalette saved_;
  // These accumulate over every checkTexts call in one test, so a text measured in several states
  // counts each time. worst_ starts at 100 so the first real margin replaces it.
  int measured_ = 0;
  QStringList measuredTexts_;
  double worst_ = 100;
};

TEST_P(PanelContrastTest, EveryTextOfTheMicTabReadsOnItsBackground) {
  auto view = shownPanel();
  view->setTab(MenuBarView::Tab::mic);
  auto* tab = static_cast<AudioControlsView*>(view->tabContent());
  using Probe = AudioInputManagerProbe;
  Probe::setEngineStatus(*manager, "Could not start the microphone (error 561017449)");
  // A reading near 0 dBFS makes the meter show CLIP, which the test later requires among the
  // measured texts.
  Probe::meterReading(*manager, -10, -0.1f, std::vector<float>(20, -20));  // CLIP
  NoiseSettings noise = manager->noise();
  noise.aiDenoiseEnabled = true;
  noise.gateEnabled = false;  // the threshold row is dimmed
  manager->setNoise(noise);
  Probe::setAIDenoiserState(*manager, AudioInputManager::AIDenoiserState::failed);
  checkTexts(*view, tab->column(), "mic tab, model failed");
  // The same panel is checked again with the model ready, a second state of the rows.
  Probe::setAIDenoiserState(*manager, AudioInputManager::AIDenoiserState::ready);  // the click row is dimmed
  checkTexts(*view, tab->column(), "mic tab, AI isolation on");

  // The calibration pane, with each verdict in its colour.
  manager->startCalibration();
  // Five peaks, one for each verdict of the pane. With a zone of (-18, -6) they would be -100,
  // -28, -21, -12 and -3 dBFS.
  const auto zone = manager->calibrationZone();
  for (float peak : {-100.0f, zone.first - 10, zone.first - 3, (zone.first + zone.second) / 2, zone.second + 3}) {
    Probe::setCalibrationLevels(*manager, peak, peak);
    // Scrolls the pane into view. checkTexts still restarts from the top, so nothing outside is
    // skipped.
    tab->column()->ensureWidgetVisible(tab->inputGainSection()->calibrationPane());
    checkTexts(*view, tab->column(), "calibrating at " + std::to_string(peak) + " dBFS");
  }
  // Counted over all seven checkTexts calls of this test.
  EXPECT_GT(measured_, 60);
  EXPECT_TRUE(measuredTexts_.contains("CLIP"));
  // Reports the smallest margin in the test's output properties.
  RecordProperty("worstMarginMic", std::to_string(worst_));
}

TEST_P(PanelContrastTest, EveryTextOfTheCameraTabReadsOnItsBackground) {
  auto view = shownPanel();
  auto* tab = static_cast<CameraControlsView*>(view->tabContent());
  checkTexts(*view, tab->column(), "camera tab");
  // Every status of the virtual camera in its colour on the card, the installed rows included.
  camera_->virtualCamera().installExtension();
  // The fake extension request completes and the loop drains, so the installed state reaches the
  // section before sending is enabled.
  extensions_->finish(SystemExtensionRequestResult::completed);
  loop.runUntilIdle();
  camera_->setVirtualCameraSendEnabled(true);
  VirtualCameraSection* section = tab->findChild<VirtualCameraSection*>();
  ASSERT_TRUE(section);
  // Empty status labels get a sample failure text, and all are forced visible, so every status
  // colour is measured on the card.
  for (StatusLabel* label : section->findChildren<StatusLabel*>()) {
    label->setText(label->text().isEmpty() ? QStringLiteral("The extension could not be installed.") : label->text());
    label->setVisible(true);
  }
  checkTexts(*view, tab->column(), "virtual camera statuses");
  EXPECT_GT(measured_, 30);
  // These statuses must be among the texts actually measured, not merely present.
  for (const char* status : {"Live — feeding processed video to apps", "Connecting to the extension…",
                             "Standby — broadcasts automatically when an app uses the camera"}) {
    EXPECT_TRUE(measuredTexts_.contains(QString::fromUtf8(status))) << status;
  }
}

TEST_P(PanelContrastTest, TheFocusRingStandsOutAroundEachControlTheKeyboardReaches) {
  auto view = shownPanel();
  QApplication::setActiveWindow(view.get());
  FocusRing* ring = view->focusRing();
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->markedControl(), nullptr) << "nothing is marked before the keyboard is used";
  // Sends Tab to the focused widget, or to the view before anything has focus, then lets the focus
  // ring repaint.
  auto tab = [&] {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : view.get(), Qt::Key_Tab);
    QCoreApplication::processEvents();
  };
  int marked = 0;
  for (int step = 0; step < 12; ++step) {
    tab();
    QWidget* control = ring->markedControl();
    ASSERT_TRUE(control) << "step " << step;
    EXPECT_EQ(control, QApplication::focusWidget());
    const QImage image = view->grab().toImage();
    // How far the ring's outer edge lies outside the control's rectangle.
    const int outset = FocusRing::kWidth + FocusRing::kGap;
    const QRect around =
        QRect(control->mapTo(view.get(), QPoint()), control->size()).adjusted(-outset, -outset, outset, outset);
    // Its top and left edges against what lies just outside them.
    const QPoint edges[][2] = {{{around.center().x(), around.top() + 1}, {around.center().x(), around.top() - 2}},
                               {{around.left() + 1, around.center().y()}, {around.left() - 2, around.center().y()}}};
    for (const auto& edge : edges) {
      // Samples falling outside the grabbed view are skipped, so controls at the panel's edge add
      // fewer readings.
      if (!image.rect().contains(edge[1]) || !view->rect().contains(edge[1])) continue;
      const double ratio = contrast(image.pixel(edge[0]), image.pixel(edge[1]));
      EXPECT_GE(ratio, FocusRing::kMinimumContrast)
          << (GetParam() ? "dark" : "light") << ": around " << control->metaObject()->className() << " "
          << QColor(image.pixel(edge[0])).name().toStdString() << " on "
          << QColor(image.pixel(edge[1])).name().toStdString();
      ++marked;
    }
  }
  // Twelve steps give at most 24 edge readings, and at least 13 must have been taken.
  EXPECT_GT(marked, 12);

  // A click hands the control back its own look; the keyboard brings the ring back.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(ring->markedControl(), nullptr);
  tab();
  EXPECT_EQ(ring->markedControl(), QApplication::focusWidget());
}

// Each test runs twice, named with a light or dark suffix.
INSTANTIATE_TEST_SUITE_P(Palettes, PanelContrastTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace orvella
