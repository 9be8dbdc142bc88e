// The camera hardware card against simulated webcams: which cards and rows a camera's controls
// give, the dimmed manual rows, pan and tilt locked until zoomed in, anti-flicker, refused writes
// and the reset to the camera's defaults; and against a real webcam's V4L2 node.
#include "app/panels/CameraHardwareSection.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/panels/CameraPanelTestFixture.h"
#include "app/panels/ControlSection.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/SwitchToggle.h"
#include "app/panels/ValueSlider.h"
#include "app/video/V4L2WebcamTestRig.h"

namespace orvella {
namespace {

using E = usb::UvcEntity;
using Id = UVCControlID;
namespace sel = uvcSelector;

// Builds the section lazily against the fixture's camera manager, so each test can plug cameras
// and start the manager first. It also wraps the probes the tests share: whether a row is shown or
// dimmed, its value label, how readable its title is, and a drag of its slider.
class CameraHardwareSectionTest : public CameraPanelTest {
 protected:
  // Plugged with plug() rather than plugWebcam(), this camera has no simulated USB side. The
  // manager then reports no hardware control, as the first test asserts.
  static SimulatedCamera::Config builtInCamera() {
    SimulatedCamera::Config c;
    c.uniqueID = "builtin-facetime";
    c.name = "FaceTime HD Camera";
    c.deviceType = VideoCaptureDeviceType::builtInWideAngleCamera;
    c.sizes = {{1280, 720}};
    c.frameRate = 4;
    return c;
  }
  // Built on the first call, after start(), so construction sees the manager's controls as they
  // are. Tests that restart with another webcam reset section_ first, so the next call builds a
  // new section against the new manager.
  CameraHardwareSection& section() {
    if (!section_) {
      section_ = std::make_unique<CameraHardwareSection>(*manager);
      // place() gives the panel's column width and shows the widget. Without that, isVisibleTo()
      // and the y positions compared below would mean nothing.
      place(*section_);
    }
    return *section_;
  }
  // A null row, as for the switches' ids, counts as not shown, because shown() checks for null
  // first.
  bool rowShown(Id id) { return shown(section().sliderRow(id), section_.get()); }
  bool rowDimmed(Id id) {
    SliderBlock* row = section().sliderRow(id);
    // Dimmed needs both: disabled and drawn at PanelStyle's dimmed opacity. A row that is only
    // disabled, or only faded, does not count.
    return !row->isEnabled() && PanelStyle::opacity(row) == PanelStyle::kDimmedOpacity;
  }
  QString rowValue(Id id) { return section().sliderRow(id)->valueLabel()->text(); }
  // How far the darkest pixel of the row's title stands from the lightest (its background).
  int titleContrast(Id id) {
    QLabel* title = section().sliderRow(id)->titleLabel();
    // grab() renders the whole section. The title's rectangle is mapped into the section's
    // coordinates so it picks the title's pixels out of that image.
    const QImage image = section().grab().toImage();
    const QRect area(title->mapTo(section_.get(), QPoint()), title->size());
    int darkest = 255, lightest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        darkest = std::min(darkest, qGray(image.pixel(x, y)));
        lightest = std::max(lightest, qGray(image.pixel(x, y)));
      }
    }
    // Every pixel of the title area is reduced to gray, and the spread between extremes is
    // returned. Dark text at gray 90 on a background at 200 gives 110, which passes the check that
    // a dimmed title stays above 60.
    return lightest - darkest;
  }
  // The user drags the row's slider to `value` (in the control's units).
  void drag(Id id, double value) {
    ValueSlider* slider = section().sliderRow(id)->slider();
    // The requested value becomes a fraction of the slider's range: a value halfway between
    // minimum and maximum gives 0.5.
    const double fraction = (value - slider->minimumValue()) / (slider->maximumValue() - slider->minimumValue());
    // The fraction is scaled to ValueSlider::kSteps and rounded to the nearest position, so the
    // value sent can differ slightly from the one asked for. The base QSlider::setValue moves the
    // handle as a user's drag would, and its change reaches the section.
    slider->QSlider::setValue(static_cast<int>(std::lround(fraction * ValueSlider::kSteps)));
  }

  void TearDown() override {
    // The section holds the manager by reference, so it must go before the base teardown releases
    // the manager.
    section_.reset();
    CameraPanelTest::TearDown();
  }

  std::unique_ptr<CameraHardwareSection> section_;
};

TEST_F(CameraHardwareSectionTest, ACameraWithoutHardwareControlsShowsOnlyTheNote) {
  SimulatedCamera::Config builtIn = builtInCamera();
  cameras->plug(builtIn);
  start();
  ASSERT_FALSE(manager->hardwareControlAvailable());
  EXPECT_EQ(section().card()->title(), "Camera Hardware (UVC)");
  EXPECT_TRUE(shown(section().builtInCameraNote(), section_.get()));
  // The note's text is checked only by its opening sentence.
  EXPECT_TRUE(section().builtInCameraNote()->text().startsWith("Built-in and Continuity cameras are managed by macOS."));
  EXPECT_FALSE(shown(section().controls(), section_.get()));
  EXPECT_FALSE(shown(section().resetButton(), section_.get()));
  EXPECT_FALSE(shown(section().exposureCard(), section_.get()));
}

TEST_F(CameraHardwareSectionTest, AWebcamShowsItsFourCardsInOrderWithTheCamerasTitles) {
  startWithWebcam();
  ASSERT_TRUE(manager->hardwareControlAvailable());
  EXPECT_FALSE(shown(section().builtInCameraNote(), section_.get()));
  const std::vector<ControlSection*> cards{section().exposureCard(), section().whiteBalanceCard(),
                                           section().focusCard(), section().imageCard()};
  const QStringList titles{"Exposure", "White Balance", "Focus & Framing", "In-Camera Image"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(shown(cards[i], section_.get())) << titles[i].toStdString();
    EXPECT_EQ(cards[i]->title(), titles[i]);
    if (i > 0) {
      EXPECT_LT(cards[i - 1]->y(), cards[i]->y());
    }
  }
  // The reset button's position is taken inside controls(), the space the cards' own y values are
  // compared in, so it must sit below the last card.
  EXPECT_LT(section().imageCard()->y(), section().resetButton()->mapTo(section().controls(), QPoint()).y());
  EXPECT_EQ(section().sliderRow(Id::exposureTime)->titleLabel()->text(), "Exposure Time");
  EXPECT_EQ(section().sliderRow(Id::gain)->titleLabel()->text(), "Sensor Gain");
  EXPECT_EQ(section().sliderRow(Id::whiteBalanceTemperature)->titleLabel()->text(), "White Balance (K)");
  // The five image rows in their fixed order.
  int previous = -1;
  for (Id id : {Id::brightness, Id::contrast, Id::saturation, Id::sharpness, Id::gamma}) {
    ASSERT_TRUE(rowShown(id));
    const int y = section().sliderRow(id)->y();
    EXPECT_GT(y, previous);
    previous = y;
  }
  // The value label shows the simulated webcam's standard contrast as a whole number.
  EXPECT_EQ(rowValue(Id::contrast), "50");
}

TEST_F(CameraHardwareSectionTest, OnOffBacklightIsASwitchAfterAutoExposureAndARangeIsASliderAfterGain) {
  // The standard backlight control's range is exactly 0 to 1, so it becomes a switch and has no
  // slider row.
  startWithWebcam();  // backlight compensation 0...1
  EXPECT_TRUE(CameraHardwareSection::isBooleanControl(*manager, Id::backlightCompensation));
  EXPECT_TRUE(shown(section().backlightSwitch(), section_.get()));
  EXPECT_EQ(section().backlightSwitch()->text(), "Backlight Compensation");
  EXPECT_FALSE(section().backlightSwitch()->isChecked());
  EXPECT_FALSE(rowShown(Id::backlightCompensation));
  EXPECT_LT(section().autoExposureSwitch()->y(), section().backlightSwitch()->y());
  EXPECT_LT(section().backlightSwitch()->y(), section().sliderRow(Id::exposureTime)->y());
  QTest::mouseClick(section().backlightSwitch(), Qt::LeftButton);
  // One click writes 1 over USB and updates the manager's stored value to match.
  EXPECT_EQ(usbSide()->current(E::processingUnit, sel::backlight), 1);
  EXPECT_EQ(manager->sliders().at(Id::backlightCompensation).value, 1);
  EXPECT_TRUE(section().backlightSwitch()->isChecked());

  // Restarting with other controls: the section goes first because it refers to the manager, then
  // the manager goes, and the old webcam is unplugged before the new one is plugged.
  section_.reset();
  manager.reset();
  cameras->unplug(webcam);
  // The replacement backlight control's range is not exactly 0 to 1, so the control moves from the
  // switch to a slider placed after Sensor Gain.
  startWithWebcam(standardControlsWith({}, {Control::range(E::processingUnit, sel::backlight, 2, false, 0, 2, 1, 1)}));
  EXPECT_FALSE(CameraHardwareSection::isBooleanControl(*manager, Id::backlightCompensation));
  EXPECT_FALSE(shown(section().backlightSwitch(), section_.get()));
  ASSERT_TRUE(rowShown(Id::backlightCompensation));
  EXPECT_LT(section().sliderRow(Id::gain)->y(), section().sliderRow(Id::backlightCompensation)->y());
  EXPECT_FALSE(rowDimmed(Id::backlightCompensation)) << "never dimmed, even with automatic exposure on";
  EXPECT_EQ(rowValue(Id::backlightCompensation), "1");
}

TEST_F(CameraHardwareSectionTest, AutomaticExposureDimsTheManualRowsUntilItIsTurnedOff) {
  startWithWebcam();  // aperture priority at start: automatic
  ASSERT_EQ(manager->autoExposure(), true);
  EXPECT_TRUE(section().autoExposureSwitch()->isChecked());
  EXPECT_TRUE(rowDimmed(Id::exposureTime));
  EXPECT_TRUE(rowDimmed(Id::gain));
  // A dimmed row still shows the camera's current value.
  EXPECT_EQ(rowValue(Id::exposureTime), "250");
  EXPECT_GT(titleContrast(Id::exposureTime), 60) << "dimmed, still readable";

  // This changes the camera's exposure time behind the manager's back. The value shown after the
  // switch turns off can then only have come from a read of the camera.
  usbSide()->setCurrent(E::cameraTerminal, sel::exposureTime, 400);  // the camera's own choice
  QTest::mouseClick(section().autoExposureSwitch(), Qt::LeftButton);
  EXPECT_EQ(manager->autoExposure(), false);
  // 1 is the UVC exposure mode for manual.
  EXPECT_EQ(usbSide()->current(E::cameraTerminal, sel::exposureMode), 1);
  EXPECT_FALSE(section().autoExposureSwitch()->isChecked());
  EXPECT_FALSE(rowDimmed(Id::exposureTime));
  EXPECT_FALSE(rowDimmed(Id::gain));
  EXPECT_EQ(PanelStyle::opacity(section().sliderRow(Id::exposureTime)), 1.0);
  EXPECT_EQ(rowValue(Id::exposureTime), "400") << "read back from the camera";

  // The slider's rounding lands near 1000, not exactly on it. So the test checks that the USB
  // side, the manager and the label all agree on the value actually sent.
  drag(Id::exposureTime, 1000.4);
  const double sent = manager->sliders().at(Id::exposureTime).value;
  EXPECT_EQ(usbSide()->current(E::cameraTerminal, sel::exposureTime), static_cast<std::int64_t>(sent));
  EXPECT_NEAR(sent, 1000, 2);
  EXPECT_EQ(rowValue(Id::exposureTime), QString::number(static_cast<long long>(sent)));
}

TEST_F(CameraHardwareSectionTest, GainAloneMakesNoExposureCard) {
  // Gain alone is left of the exposure controls. Gain is not a leading control of the card, so no
  // Exposure card is made.
  startWithWebcam(standardControlsWith({{E::cameraTerminal, sel::exposureMode},
                                        {E::cameraTerminal, sel::exposureTime},
                                        {E::processingUnit, sel::powerLine},
                                        {E::processingUnit, sel::backlight}}));
  ASSERT_TRUE(manager->sliders().count(Id::gain));
  EXPECT_FALSE(shown(section().exposureCard(), section_.get()));
  EXPECT_TRUE(shown(section().whiteBalanceCard(), section_.get()));
}

TEST_F(CameraHardwareSectionTest, PanAndTiltUnlockOnlyOnceZoomedIn) {
  // Pan and tilt stay locked while zoom is at its minimum of 100.
  startWithWebcam();  // zoom at its minimum, 100
  for (Id id : {Id::panAbsolute, Id::tiltAbsolute}) {
    ASSERT_TRUE(rowShown(id));
    EXPECT_TRUE(rowDimmed(id));
    // Pan and tilt rows never show a value, locked or not.
    EXPECT_FALSE(shown(section().sliderRow(id)->valueLabel(), section_.get())) << "no value shown";
  }
  EXPECT_TRUE(shown(section().panTiltLockNote(), section_.get()));
  EXPECT_EQ(section().panTiltLockNote()->text(), "Zoom in to unlock pan & tilt.");
  EXPECT_FALSE(rowDimmed(Id::zoomAbsolute));

  drag(Id::zoomAbsolute, 300);
  // Checked against 100.5 rather than 100, so slider rounding cannot hide whether zoom actually
  // left its minimum.
  ASSERT_GT(manager->sliders().at(Id::zoomAbsolute).value, 100.5);
  for (Id id : {Id::panAbsolute, Id::tiltAbsolute}) {
    EXPECT_FALSE(rowDimmed(id));
    EXPECT_FALSE(shown(section().sliderRow(id)->valueLabel(), section_.get()));
  }
  EXPECT_FALSE(shown(section().panTiltLockNote(), section_.get()));
  drag(Id::panAbsolute, 36000);
  // Pan and tilt share one USB control: index 0 is pan and index 1 is tilt. Moving pan alone must
  // send tilt's current value along with it.
  EXPECT_EQ(usbSide()->current(E::cameraTerminal, sel::panTilt, 0), 36000);
  EXPECT_EQ(usbSide()->current(E::cameraTerminal, sel::panTilt, 1), 0) << "tilt goes along unchanged";
}

TEST_F(CameraHardwareSectionTest, WithoutZoomPanAndTiltStayLockedAndWithoutFocusTheyMakeNoCard) {
  // With no zoom control, pan and tilt can never unlock. The focus controls still make the Focus &
  // Framing card.
  startWithWebcam(standardControlsWith({{E::cameraTerminal, sel::zoom}}));
  EXPECT_TRUE(shown(section().focusCard(), section_.get()));
  EXPECT_TRUE(rowDimmed(Id::panAbsolute));
  EXPECT_TRUE(shown(section().panTiltLockNote(), section_.get()));

  section_.reset();
  manager.reset();
  cameras->unplug(webcam);
  // With zoom and both focus controls gone, pan and tilt remain in the manager's sliders but make
  // no card of their own.
  startWithWebcam(standardControlsWith(
      {{E::cameraTerminal, sel::zoom}, {E::cameraTerminal, sel::focus}, {E::cameraTerminal, sel::focusAuto}}));
  ASSERT_TRUE(manager->sliders().count(Id::panAbsolute));
  EXPECT_FALSE(shown(section().focusCard(), section_.get()));
}

TEST_F(CameraHardwareSectionTest, AntiFlickerShowsTheCamerasValueAndWritesTheChosenOne) {
  startWithWebcam();  // 50 Hz
  SegmentedPicker* picker = section().antiFlickerPicker();
  ASSERT_TRUE(shown(section().antiFlickerRow(), section_.get()));
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->segment(0)->text(), "Off");
  EXPECT_EQ(picker->segment(1)->text(), "50 Hz");
  EXPECT_EQ(picker->segment(2)->text(), "60 Hz");
  // The camera's setting, value 1, selects segment 1; the value maps to the segment index.
  EXPECT_EQ(picker->currentIndex(), 1);
  QTest::mouseClick(picker->segment(2), Qt::LeftButton);
  EXPECT_EQ(manager->powerLineFrequency(), 2);
  EXPECT_EQ(usbSide()->current(E::processingUnit, sel::powerLine), 2);
  EXPECT_EQ(picker->currentIndex(), 2);

  section_.reset();
  manager.reset();
  cameras->unplug(webcam);
  // A camera whose setting is a fourth choice ("auto" on some cameras).
  startWithWebcam(standardControlsWith({}, {Control::choice(E::processingUnit, sel::powerLine, 3, 3)}));
  EXPECT_EQ(manager->powerLineFrequency(), 3);
  EXPECT_TRUE(shown(section().antiFlickerRow(), section_.get()));
  // The row stays shown, but with no segment selected.
  EXPECT_EQ(section().antiFlickerPicker()->currentIndex(), -1) << "no segment for other values";
}

TEST_F(CameraHardwareSectionTest, ARefusedWriteLeavesTheControlsShowingTheCamerasState) {
  Control whiteBalanceAuto = Control::choice(E::processingUnit, sel::whiteBalanceAuto, 1, 1);
  // Clearing the acceptsSet bit makes the simulated camera refuse every SET request on automatic
  // white balance.
  whiteBalanceAuto.answers &= static_cast<std::uint8_t>(~usb::SimulatedUvcCamera::acceptsSet);
  startWithWebcam(standardControlsWith({}, {whiteBalanceAuto}));
  ASSERT_EQ(manager->autoWhiteBalance(), true);
  const double temperature = manager->sliders().at(Id::whiteBalanceTemperature).value;
  EXPECT_TRUE(rowDimmed(Id::whiteBalanceTemperature));

  QTest::mouseClick(section().autoWhiteBalanceSwitch(), Qt::LeftButton);
  // The refused request leaves the manager's state unchanged. The switch is brought back to that
  // state and the temperature row stays dimmed.
  EXPECT_EQ(manager->autoWhiteBalance(), true);
  EXPECT_TRUE(section().autoWhiteBalanceSwitch()->isChecked()) << "the switch goes back";
  EXPECT_TRUE(rowDimmed(Id::whiteBalanceTemperature));
  EXPECT_EQ(manager->sliders().at(Id::whiteBalanceTemperature).value, temperature);

  // A manual value the camera refuses while its automatic mode is on: the slider goes back too.
  ValueSlider* focus = section().sliderRow(Id::focusAbsolute)->slider();
  const int before = focus->QSlider::value();
  // The slider is moved directly, even though its row is disabled while automatic focus is on. The
  // camera refuses the value, so the handle returns to its previous position and the manager keeps
  // 0.
  focus->QSlider::setValue(before + 400);
  EXPECT_EQ(focus->QSlider::value(), before);
  EXPECT_EQ(manager->sliders().at(Id::focusAbsolute).value, 0);
}

TEST_F(CameraHardwareSectionTest, ResetReturnsTheAutomaticModesAndEveryControlToTheCamerasDefaults) {
  startWithWebcam();
  // Each click turns an automatic mode off, from the standard webcam's starting state of on.
  // Brightness and zoom are then moved away from their defaults before the reset.
  QTest::mouseClick(section().autoExposureSwitch(), Qt::LeftButton);
  QTest::mouseClick(section().autoWhiteBalanceSwitch(), Qt::LeftButton);
  QTest::mouseClick(section().autoFocusSwitch(), Qt::LeftButton);
  drag(Id::brightness, 40);
  drag(Id::zoomAbsolute, 400);
  ASSERT_EQ(manager->autoFocus(), false);
  ASSERT_NE(rowValue(Id::brightness), "0");

  QTest::mouseClick(section().resetButton(), Qt::LeftButton);
  EXPECT_TRUE(section().autoExposureSwitch()->isChecked());
  EXPECT_TRUE(section().autoWhiteBalanceSwitch()->isChecked());
  EXPECT_TRUE(section().autoFocusSwitch()->isChecked());
  EXPECT_EQ(rowValue(Id::brightness), "0");
  EXPECT_EQ(rowValue(Id::zoomAbsolute), "100");
  EXPECT_EQ(usbSide()->current(E::processingUnit, sel::brightness), 0);
  EXPECT_TRUE(rowDimmed(Id::exposureTime));
  EXPECT_TRUE(rowDimmed(Id::focusAbsolute));
  // The reset puts zoom back to 100, its minimum, so pan and tilt lock again.
  EXPECT_TRUE(shown(section().panTiltLockNote(), section_.get()));
}

TEST_F(CameraHardwareSectionTest, ClosingTheOuterCardKeepsTheNestedCardsOwnFlags) {
  startWithWebcam();
  // Open flags are stored per title in the test's own settings store, under "section-expanded-"
  // followed by the title.
  section().exposureCard()->toggle();
  ASSERT_FALSE(cardFlags->boolForKey("section-expanded-Exposure"));
  section().card()->toggle();
  EXPECT_FALSE(shown(section().exposureCard(), section_.get()));
  EXPECT_FALSE(cardFlags->boolForKey("section-expanded-Camera Hardware (UVC)"));
  // Closing the outer card only hides the nested cards; it writes none of their keys. White
  // Balance was never toggled, so it has no key and reads as open.
  EXPECT_FALSE(cardFlags->contains("section-expanded-White Balance"));
  section().card()->toggle();
  EXPECT_TRUE(shown(section().exposureCard(), section_.get()));
  EXPECT_FALSE(section().exposureCard()->isExpanded());
  EXPECT_TRUE(section().whiteBalanceCard()->isExpanded());
}

TEST_F(CameraHardwareSectionTest, TheCardFollowsTheSelectedCamera) {
  auto builtIn = cameras->plug(builtInCamera());
  start();
  ASSERT_TRUE(shown(section().builtInCameraNote(), section_.get()));
  webcam = plugWebcam("Desk Cam", 0x14100000);
  // Runs the loop until idle so the manager learns of the newly plugged webcam before it is
  // selected.
  loop.runUntilIdle();
  manager->setSelectedCameraID(webcam->uniqueID());
  EXPECT_FALSE(shown(section().builtInCameraNote(), section_.get()));
  EXPECT_TRUE(shown(section().controls(), section_.get()));
  EXPECT_TRUE(rowShown(Id::brightness));
  cameras->unplug(webcam);
  // Unplugging the selected webcam moves the selection back to the built-in camera. The section
  // follows that change to the note.
  loop.runUntilIdle();
  ASSERT_EQ(manager->selectedCameraID(), builtIn->uniqueID());
  EXPECT_TRUE(shown(section().builtInCameraNote(), section_.get()));
  EXPECT_FALSE(shown(section().controls(), section_.get()));
}

TEST_F(CameraHardwareSectionTest, AWebcamBehindItsV4L2NodeGetsItsRowsAndTheirChangesReachIt) {
  // The rig serves a conference camera's V4L2 node under the test directory, and capture is given
  // the rig's host.
  testing::V4L2WebcamRig rig(dir / "sys");
  auto node = rig.plug(usb::conferenceCamera(), *cameras);
  capture->setUsbHost(rig.host());
  auto e = environment();
  // The environment starts with its usb entry cleared. Every check below reads the V4L2 node, so
  // the rows' changes are seen arriving there.
  e.usb = nullptr;
  start(std::move(e));
  ASSERT_TRUE(manager->hardwareControlAvailable());
  EXPECT_FALSE(shown(section().builtInCameraNote(), section_.get()));
  for (ControlSection* card : {section().exposureCard(), section().whiteBalanceCard(), section().focusCard(),
                               section().imageCard()}) {
    EXPECT_TRUE(shown(card, section_.get())) << card->title().toStdString();
  }
  EXPECT_FALSE(rowShown(Id::gamma)) << "the webcam has none";
  // These values come from the conference camera's node: contrast 128 and the third anti-flicker
  // segment.
  EXPECT_EQ(rowValue(Id::contrast), "128");
  EXPECT_EQ(section().antiFlickerPicker()->currentIndex(), 2);

  // Zoom is moved first, so pan and tilt are unlocked before they are dragged.
  drag(Id::zoomAbsolute, 300);
  drag(Id::panAbsolute, -36000);
  drag(Id::tiltAbsolute, 36000);
  EXPECT_EQ(node->current(V4L2_CID_PAN_ABSOLUTE), -36000);
  EXPECT_EQ(node->current(V4L2_CID_TILT_ABSOLUTE), 36000);
  QTest::mouseClick(section().autoExposureSwitch(), Qt::LeftButton);
  EXPECT_EQ(node->current(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
  EXPECT_FALSE(rowDimmed(Id::exposureTime));
  drag(Id::brightness, 200);
  ASSERT_NE(node->current(V4L2_CID_BRIGHTNESS), 128);

  QTest::mouseClick(section().resetButton(), Qt::LeftButton);
  // The reset returns every changed node value to its default and turns automatic exposure back
  // on.
  EXPECT_EQ(node->current(V4L2_CID_BRIGHTNESS), 128);
  EXPECT_EQ(node->current(V4L2_CID_ZOOM_ABSOLUTE), 100);
  EXPECT_EQ(node->current(V4L2_CID_PAN_ABSOLUTE), 0);
  EXPECT_EQ(node->current(V4L2_CID_TILT_ABSOLUTE), 0);
  EXPECT_EQ(node->current(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_AUTO);
  EXPECT_TRUE(section().autoExposureSwitch()->isChecked());
  EXPECT_EQ(rowValue(Id::brightness), "128");
  EXPECT_TRUE(shown(section().panTiltLockNote(), section_.get()));
}

}  // namespace
}  // namespace orvella
