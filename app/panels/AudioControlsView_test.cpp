/*
 * Tests for the Mic tab, each driving the real view through a simulated audio manager and preset
 * store from the shared panel fixture. The view is checked only through its accessors: the wheel
 * is sent to unfocused controls, picker choices go through the manager, status and meter readings
 * are pushed through the probe, and presets are saved from the bar's name field. Every test
 * creates its devices first, then launches, then builds the tab, so the view reads a running
 * manager when it is constructed.
 */
#include "app/panels/AudioControlsView.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/panels/ControlSection.h"
#include "app/panels/LevelMeterView.h"
#include "app/panels/PanelTestFixture.h"
#include "app/panels/PresetSaveBar.h"
#include "app/panels/PresetStrip.h"
#include "app/panels/SpectrumView.h"
#include "app/panels/InputGainSection.h"
#include "app/panels/NoiseControlSection.h"
#include "app/panels/PullDownMenu.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/ValueSlider.h"

namespace orvella {
namespace {

// Adds one helper that builds the tab against the fixture's manager, store and modifier keys.
class AudioControlsViewTest : public PanelTest {
 protected:
  std::unique_ptr<AudioControlsView> tab() {
    // The view keeps references to the manager, store and modifiers, so they must outlive the
    // returned view.
    auto view = std::make_unique<AudioControlsView>(*manager, presetStore(), modifiers_);
    // 356 wide is the panel's 380 less 12 of padding on each side, the same bound the long-name
    // test checks.
    view->resize(356, 560);
    // Shown so that isVisible and layout geometry give real answers; a hidden widget reports every
    // child as invisible.
    view->show();
    return view;
  }
  using Probe = AudioInputManagerProbe;
};

// One notch of a mouse wheel turned towards the user, over the middle of `w`.
void wheelDown(QWidget* w) {
  const QPointF local = QRectF(w->rect()).center();
  // An angle delta of (0, -120) is one standard notch in Qt's eighths of a degree; negative y is a
  // turn towards the user. The pixel delta is empty, as it is from a plain mouse wheel.
  QWheelEvent wheel(local, w->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // Sent straight to the widget, so no focus or hit testing picks the receiver.
  QCoreApplication::sendEvent(w, &wheel);
}

TEST_F(AudioControlsViewTest, TheWheelScrollsTheColumnOverControlsTheUserHasNotFocused) {
  // Each control is checked for two things: its value stays the same and the column scrolls
  // instead.
  launchWithMicrophone();
  NoiseSettings noise = manager->noise();
  noise.humFilterEnabled = true;  // shows the mains picker
  noise.gateEnabled = true;
  manager->setNoise(noise);
  auto view = tab();
  // Made the active window so that focus, needed by the last part of the test, can land on a
  // widget.
  QApplication::setActiveWindow(view.get());
  QScrollBar* scroll = view->column()->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 0);
  NoiseControlSection* noiseCard = view->noiseSection();
  struct Case {
    const char* what;
    QWidget* control;
    std::function<QString()> value;
  } cases[] = {
      {"gain slider", view->inputGainSection()->gainSlider(),
       [&] { return QString::number(view->inputGainSection()->gainSlider()->value()); }},
      {"gate threshold slider", noiseCard->thresholdBlock()->slider(),
       [&] { return QString::number(manager->noise().gateThresholdDB); }},
      {"strength slider", noiseCard->strengthBlock()->slider(),
       [&] { return QString::number(manager->noise().reductionStrength); }},
      {"noise preset menu", noiseCard->presetMenu(), [&] { return noiseCard->presetMenu()->title(); }},
      {"mains picker", noiseCard->humPicker()->segment(0),
       [&] { return QString::number(manager->noise().humFrequencyHz); }},
  };
  // Each case reads its value through a lambda so the check covers the manager's stored value, not
  // just the widget.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.control->isVisibleTo(view.get())) << c.what;
    view->column()->ensureWidgetVisible(c.control);
    // After ensureWidgetVisible the column may already be at its maximum; stepping back 40 leaves
    // room for the wheel to show a change.
    scroll->setValue(std::max(0, scroll->value() - 40));  // room to scroll further down
    const int scrolledBefore = scroll->value();
    const QString before = c.value();
    // The gain is read in every case so a wheel over any card's control is also shown to leave the
    // gain alone.
    const float gain = manager->gain();
    wheelDown(c.control);
    EXPECT_EQ(c.value(), before) << c.what;
    EXPECT_FLOAT_EQ(manager->gain(), gain) << c.what;
    // The value staying the same is not enough; the wheel must reach the scroll area rather than
    // be swallowed.
    EXPECT_GT(scroll->value(), scrolledBefore) << c.what << ": the wheel scrolls the column";
  }
  // Over the device picker above the column the wheel changes nothing either.
  const auto device = manager->selectedDeviceID();
  wheelDown(view->devicePicker());
  EXPECT_EQ(manager->selectedDeviceID(), device);

  // A slider the user has focused takes the wheel.
  ValueSlider* gain = view->inputGainSection()->gainSlider();
  view->column()->ensureWidgetVisible(gain);
  // Only once the slider holds focus is the wheel meant to reach it.
  gain->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(gain->hasFocus());
  const float before = manager->gain();
  wheelDown(gain);
  // The change must reach the manager, not only the slider.
  EXPECT_NE(manager->gain(), before);
}

TEST_F(AudioControlsViewTest, TheColumnHoldsTheCardsInOrder) {
  launchWithMicrophone();
  auto view = tab();
  std::vector<QString> titles;
  for (ControlSection* card : view->cards()) titles.push_back(card->title());
  EXPECT_EQ(titles, (std::vector<QString>{"Mic Check", "Virtual Mic", "Input Gain", "Noise Control", "Voice EQ",
                                          "Save Current Setup as Preset"}));
  EXPECT_EQ(view->saveBar()->nameField()->placeholderText(), "Preset name (e.g. Deep Booth)");
  // With an empty store the strip is hidden, not just empty.
  EXPECT_FALSE(view->presetStrip()->isVisible());  // no presets, no strip
}

TEST_F(AudioControlsViewTest, ThePickerListsTheDevicesAndSelectsThroughTheManager) {
  addMic("Desk Mic", nullptr, {SimulatedVolumeControl{}});
  addMic("Headset");
  // The speakers are not listed: the picker's count of 2 shows that only inputs appear.
  addSpeakers();
  launch();
  auto view = tab();
  QComboBox* picker = view->devicePicker();
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->itemText(0), "Desk Mic");
  EXPECT_EQ(picker->itemText(1), "Headset");
  EXPECT_EQ(picker->currentText(), QString::fromStdString(manager->selectedDevice()->name));

  picker->setCurrentIndex(1);
  // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so the
  // test emits it as a pick would.
  emit picker->activated(1);
  EXPECT_EQ(manager->selectedDevice()->name, "Headset");
  // The choice is also remembered in the settings store under the device's UID.
  EXPECT_EQ(store->stringForKey("lastAudioDeviceUID"), "Headset_UID");

  // An ID that matches no listed device, and no ID at all, both clear the picker's selection
  // instead of leaving the old one.
  manager->setSelectedDeviceID(4242);  // not listed: no choice shown
  EXPECT_EQ(picker->currentIndex(), -1);
  manager->setSelectedDeviceID(std::nullopt);
  EXPECT_EQ(picker->currentIndex(), -1);
}

TEST_F(AudioControlsViewTest, ALongDeviceNameDoesNotWidenTheTabPastThePanel) {
  addMic("USB Audio Class 2.0 Microphone with an Extraordinarily Long Product Name (Analog Stereo Input)");
  addSpeakers();
  launch();
  auto view = tab();
  ASSERT_EQ(view->devicePicker()->count(), 1);
  // 380 - 2 * 12 = 356; the combo box must not ask for the long name's full width.
  EXPECT_LE(view->minimumSizeHint().width(), 380 - 2 * 12);  // the panel's width inside its padding
}

TEST_F(AudioControlsViewTest, TheStatusLineShowsTheEnginesTextVerbatimAndOnlyThen) {
  launchWithMicrophone();
  auto view = tab();
  EXPECT_FALSE(view->engineStatusLine()->isVisible());
  const std::string message = "Virtual mic driver missing from the app bundle — rebuild with Scripts/build-app.sh.";
  // Hidden while the engine has no status text; the probe sets one as the engine would.
  Probe::setEngineStatus(*manager, message);
  EXPECT_TRUE(view->engineStatusLine()->isVisible());
  EXPECT_EQ(view->engineStatusLine()->text(), QString::fromStdString(message));
  EXPECT_EQ(view->engineStatusLine()->tint(), Tint::orange);
  // Rebuilding the engine empties the status, and the line hides again.
  manager->rebuildEngine();  // every rebuild clears it
  EXPECT_FALSE(view->engineStatusLine()->isVisible());
}

TEST_F(AudioControlsViewTest, TheMetersFollowTheEngineAndTheClipBadgeResets) {
  launchWithMicrophone();
  auto view = tab();
  // -120 dB is the reading before any signal.
  EXPECT_EQ(view->readout()->text(), "RMS -120 dB   Peak -120 dB");
  EXPECT_FALSE(view->clipBadge()->isVisible());
  const QRect column = view->column()->geometry();

  std::vector<float> bands(20, -30);
  Probe::meterReading(*manager, -18.4f, -0.2f, bands);
  // The badge's appearance changes layout only once queued events run, so the geometry is compared
  // after that.
  QCoreApplication::processEvents();  // the layout settles
  EXPECT_EQ(view->column()->geometry(), column) << "the badge takes its room whether shown or not";
  // Both values are rounded to whole dB: -18.4 shows as -18 and -0.2 as -0, keeping the minus
  // sign.
  EXPECT_EQ(view->readout()->text(), "RMS -18 dB   Peak -0 dB");
  EXPECT_EQ(view->spectrumView()->bands(), bands);
  EXPECT_EQ(view->levelMeter()->levelDB(), -18.4f);
  ASSERT_TRUE(view->clipBadge()->isVisible());
  EXPECT_EQ(view->clipBadge()->toolTip(), "Signal clipped — click to reset");

  // Clicking the badge clears the manager's clip flag, and the badge hides with it.
  view->clipBadge()->click();
  EXPECT_FALSE(manager->clipped());
  EXPECT_FALSE(view->clipBadge()->isVisible());
  QCoreApplication::processEvents();
  EXPECT_EQ(view->column()->geometry(), column);
}

TEST_F(AudioControlsViewTest, PresetsAreSavedListedAppliedAndDeletedThroughTheStore) {
  launchWithMicrophone();
  auto view = tab();
  manager->setEq(EQSettings{3, 1, 0, -2});
  // The surrounding spaces are trimmed from the saved name, as the next check shows.
  QTest::keyClicks(view->saveBar()->nameField(), QStringLiteral("  Warm  "));
  QTest::keyClick(view->saveBar()->nameField(), Qt::Key_Return);
  ASSERT_EQ(presetStore().micPresets().size(), 1u);
  EXPECT_EQ(presetStore().micPresets()[0].name, "Warm");

  PresetStrip* strip = view->presetStrip();
  ASSERT_TRUE(strip->isVisible());
  ASSERT_EQ(strip->chips().size(), 1u);
  // A chip is marked active while the manager's settings equal that preset's.
  EXPECT_TRUE(PresetStrip::isActive(strip->chips()[0]));

  manager->setEq(EQSettings{});  // an edit elsewhere turns the mark off
  EXPECT_FALSE(PresetStrip::isActive(strip->chips()[0]));
  strip->chips()[0]->click();
  EXPECT_EQ(manager->eq(), (EQSettings{3, 1, 0, -2}));
  EXPECT_TRUE(PresetStrip::isActive(strip->chips()[0]));

  std::unique_ptr<QMenu> menu(strip->makeContextMenu(strip->chips()[0]));
  // The menu's first action deletes the preset; with the store empty the strip hides again.
  menu->actions()[0]->trigger();
  EXPECT_TRUE(presetStore().micPresets().empty());
  EXPECT_FALSE(strip->isVisible());
}

}  // namespace
}  // namespace orvella
