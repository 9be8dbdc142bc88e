/*
 * Exercises CameraHardwareControls against a simulated USB host and a simulated UVC camera whose
 * controls each test chooses. The fixture plugs a camera into the host, resets the controls, hands
 * them a controller matched by the camera's capture ID and name, and probes. Every test therefore
 * starts from published state read off the camera. Expectations then check both sides: the
 * published sliders and switches, the values the camera holds (onCamera), the order of SET_CUR
 * selectors it received, and the change reports the callback collects.
 */
#include "app/video/CameraHardwareControls.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/usb/SimulatedUsbHost.h"
#include "platform/usb/SimulatedUvcCamera.h"

namespace orvella {
namespace {

using usb::UvcEntity;
using Camera = usb::SimulatedUvcCamera;
using Control = Camera::Control;
using Property = CameraHardwareControls::Property;

// Where a control lives on the simulated camera: the unit (camera terminal or processing unit) and
// the control selector.
struct Address {
  UvcEntity entity;
  std::uint8_t selector;
};

// Maps an ID to its camera address through UVCControlSpec, except pan and tilt, which share the
// single selector 0x0D and differ only in the field read from it.
Address addressOf(UVCControlID id) {
  if (id == UVCControlID::panAbsolute || id == UVCControlID::tiltAbsolute) return {UvcEntity::cameraTerminal, 0x0D};
  auto spec = UVCControlSpec::spec(id);
  return {spec->unit == UVCUnit::cameraTerminal ? UvcEntity::cameraTerminal : UvcEntity::processingUnit, spec->selector};
}

struct HardwareControlsTest : ::testing::Test {
  usb::SimulatedUsbHost host;
  std::shared_ptr<Camera> camera;
  std::vector<Property> changes;
  CameraHardwareControls controls{[this](Property p) { changes.push_back(p); }};

  std::shared_ptr<Camera> plug(std::vector<Control> cameraControls = Camera::standardControls(),
                               std::uint32_t location = 0x14200000) {
    Camera::Config c;
    c.locationID = location;
    c.controls = std::move(cameraControls);
    auto cam = std::make_shared<Camera>(c);
    host.plug(cam);
    return cam;
  }
  // Connects the controls to the camera and probes them.
  void connect(const std::shared_ptr<Camera>& cam) {
    camera = cam;
    // Resetting first drops any previous controller and publishes empty state, so a second connect
    // in the same test starts clean.
    controls.reset();
    controls.setController(UVCController::controller(host, cam->captureUniqueID(), cam->config().name));
    ASSERT_TRUE(controls.hasController());
    controls.probeControls();
  }
  std::int64_t onCamera(UVCControlID id, int field = 0) {
    const Address a = addressOf(id);
    // Tilt is the second field of the pan-tilt control, so the caller's field is overridden for
    // it; pan keeps field 0.
    if (id == UVCControlID::tiltAbsolute) field = 1;
    return camera->current(a.entity, a.selector, field).value();
  }
  // The SET_CUR requests the camera received, as selectors, in order.
  std::vector<std::uint8_t> setSelectors() {
    std::vector<std::uint8_t> s;
    for (const auto& r : camera->requests()) {
      // In a UVC class request the control selector is the high byte of wValue, so shifting by 8
      // yields it.
      if (r.bRequest == usb::uvc::kSetCur) s.push_back(static_cast<std::uint8_t>(r.wValue >> 8));
    }
    return s;
  }
};

TEST_F(HardwareControlsTest, ProbeReadsEveryControlOfAWebcamThatAnswersEverything) {
  connect(plug());
  const auto& sliders = controls.sliders();
  ASSERT_EQ(sliders.size(), 13u);
  struct Expected {
    UVCControlID id;
    const char* title;
    double min, max, step, def;
  } expected[] = {
      {UVCControlID::brightness, "Brightness", -64, 64, 1, 0},
      {UVCControlID::gain, "Sensor Gain", 0, 100, 1, 0},
      {UVCControlID::whiteBalanceTemperature, "White Balance (K)", 2800, 6500, 10, 4600},
      {UVCControlID::exposureTime, "Exposure Time", 3, 2047, 1, 250},
      {UVCControlID::focusAbsolute, "Focus", 0, 250, 5, 0},
      {UVCControlID::panAbsolute, "Pan", -36000, 36000, 3600, 0},
      {UVCControlID::tiltAbsolute, "Tilt", -36000, 36000, 3600, 0},
  };
  for (const auto& e : expected) {
    const auto& s = sliders.at(e.id);
    EXPECT_EQ(s.title, e.title);
    EXPECT_EQ(s.range.lowerBound, e.min) << e.title;
    EXPECT_EQ(s.range.upperBound, e.max) << e.title;
    EXPECT_EQ(s.step, e.step) << e.title;
    EXPECT_EQ(s.defaultValue, e.def) << e.title;
    EXPECT_EQ(s.value, e.def) << e.title << " is at its default";
  }
  for (UVCControlID oneByte : {UVCControlID::whiteBalanceAuto, UVCControlID::powerLineFrequency,
                               UVCControlID::autoExposureMode, UVCControlID::focusAuto}) {
    EXPECT_FALSE(sliders.count(oneByte)) << rawValue(oneByte) << " is a switch, not a slider";
  }
  EXPECT_EQ(controls.autoWhiteBalance(), true);
  EXPECT_EQ(controls.autoFocus(), true);
  EXPECT_EQ(controls.autoExposure(), true) << "aperture priority (8) is automatic";
  EXPECT_EQ(controls.powerLineFrequency(), 1);
  // In the header's bitmap, 0x09 is manual (1) plus aperture priority (8), so on this camera the
  // automatic mode is aperture priority.
  EXPECT_EQ(controls.supportedAEModes(), 0x09);

  // Five requests per slider control and for pan-tilt, five for the switches and anti-flicker.
  camera->clearRequests();
  changes.clear();
  controls.probeControls();
  // Twelve controls of five requests each, since the 13 sliders count pan and tilt as one control,
  // plus five for the switches and anti-flicker: 12 × 5 + 5 = 65.
  EXPECT_EQ(camera->requests().size(), 65u);
  // A probe reports all five properties once, sliders first, even when nothing changed.
  EXPECT_EQ(changes, (std::vector<Property>{Property::sliders, Property::autoWhiteBalance, Property::autoFocus,
                                            Property::autoExposure, Property::powerLineFrequency}));
}

TEST_F(HardwareControlsTest, ProbeLeavesOutWhatTheCameraCannotDescribe) {
  using E = UvcEntity;
  // A focus range whose minimum and maximum are both 40 cannot be shown as a slider.
  auto fixedFocus = Control::range(E::cameraTerminal, 0x06, 2, false, 40, 40, 1, 40);
  auto noDefault = Control::range(E::processingUnit, 0x02, 2, true, -10, 10, 1, 0);
  // Clearing answersDef makes the camera refuse GET_DEF for brightness, so the probe uses the
  // minimum, -10, as the default.
  noDefault.answers = Camera::answersAll & ~Camera::answersDef;
  // Resolutions 0, 1 and 2 for contrast, saturation and sharpness: a zero resolution is published
  // as step 1, and the others as given.
  auto resolutionZero = Control::range(E::processingUnit, 0x03, 2, false, 0, 100, 0, 50);
  auto resolutionOne = Control::range(E::processingUnit, 0x07, 2, false, 0, 100, 1, 50);
  auto resolutionTwo = Control::range(E::processingUnit, 0x08, 2, false, 0, 100, 2, 50);
  auto unreadable = Control::range(E::processingUnit, 0x09, 2, false, 72, 500, 1, 100);
  // Gamma refuses GET_CUR, so it has a range but no value and is left out.
  unreadable.answers = Camera::answersAll & ~Camera::answersCur;
  // All four exposure modes are supported (0x0F) and shutter priority (4) is current. No pan-tilt,
  // white balance mode, focus mode or anti-flicker control is given, so those stay out or at none.
  auto shutterPriority = Control::exposureModes(0x0F, 4);
  connect(plug({fixedFocus, noDefault, resolutionZero, resolutionOne, resolutionTwo, unreadable, shutterPriority}));

  const auto& sliders = controls.sliders();
  EXPECT_FALSE(sliders.count(UVCControlID::focusAbsolute)) << "minimum equals maximum";
  EXPECT_EQ(sliders.at(UVCControlID::brightness).defaultValue, -10) << "no default: the minimum";
  EXPECT_EQ(sliders.at(UVCControlID::contrast).step, 1);
  EXPECT_EQ(sliders.at(UVCControlID::saturation).step, 1);
  EXPECT_EQ(sliders.at(UVCControlID::sharpness).step, 2);
  EXPECT_FALSE(sliders.count(UVCControlID::gamma)) << "no current value";
  EXPECT_FALSE(sliders.count(UVCControlID::panAbsolute));
  EXPECT_FALSE(sliders.count(UVCControlID::tiltAbsolute));
  EXPECT_EQ(controls.autoWhiteBalance(), std::nullopt);
  EXPECT_EQ(controls.autoFocus(), std::nullopt);
  EXPECT_EQ(controls.powerLineFrequency(), std::nullopt);
  EXPECT_EQ(controls.autoExposure(), false) << "shutter priority leaves the exposure time to the user";
}

TEST_F(HardwareControlsTest, AutomaticExposureWritesAModeTheCameraSupports) {
  struct Case {
    std::int64_t supported, initial;
    bool on;
    std::int64_t written;
  } cases[] = {{0x09, 1, true, 8}, {0x0F, 1, true, 2}, {0x09, 8, false, 1}, {0x0F, 2, false, 1}};
  std::uint32_t location = 0x14100000;
  for (const auto& c : cases) {
    auto controlsOfCamera = Camera::standardControls();
    for (auto& control : controlsOfCamera) {
      if (control.kind == Camera::Kind::modeBitmap) control = Control::exposureModes(c.supported, c.initial);
    }
    // A fresh location per case plugs a separate camera; connect resets the controls before taking
    // its controller.
    connect(plug(controlsOfCamera, location += 0x100000));
    // The camera adjusted its exposure time meanwhile; the slider follows the switch.
    camera->setCurrent(UvcEntity::cameraTerminal, 0x04, 700);
    controls.setAutoExposure(c.on);
    EXPECT_EQ(onCamera(UVCControlID::autoExposureMode), c.written) << c.supported << " on=" << c.on;
    EXPECT_EQ(controls.autoExposure(), c.on);
    // The slider shows 700, not the probed 250, so setting the switch re-reads the exposure time
    // from the camera.
    EXPECT_EQ(controls.sliders().at(UVCControlID::exposureTime).value, 700);
  }
}

TEST_F(HardwareControlsTest, SettersWriteTheCameraAndKeepTheLastKnownValueWhenItRefuses) {
  connect(plug());
  // 2.5 becomes 3, both on the camera and in the slider; -2.5 becomes -3.
  controls.setSlider(UVCControlID::brightness, 2.5);
  EXPECT_EQ(onCamera(UVCControlID::brightness), 3);
  EXPECT_EQ(controls.sliders().at(UVCControlID::brightness).value, 3.0);
  controls.setSlider(UVCControlID::brightness, -2.5);
  EXPECT_EQ(onCamera(UVCControlID::brightness), -3);
  EXPECT_EQ(controls.sliders().at(UVCControlID::brightness).value, -3.0);
  controls.setSlider(UVCControlID::brightness, 500);  // beyond the range: the camera stalls
  EXPECT_EQ(controls.sliders().at(UVCControlID::brightness).value, -3.0);
  controls.setSlider(UVCControlID::exposureTime, 900);  // manual value while exposure is automatic
  // Exposure is automatic after the probe, so the camera refuses 900 and the slider keeps the
  // default 250.
  EXPECT_EQ(controls.sliders().at(UVCControlID::exposureTime).value, 250);

  // Pan and tilt travel together; the other axis keeps its slider's value.
  controls.setSlider(UVCControlID::tiltAbsolute, 3600);
  // 7200.4 rounds to 7200 and is sent with tilt at 3600, the value its slider took from the
  // previous call.
  controls.setSlider(UVCControlID::panAbsolute, 7200.4);
  EXPECT_EQ(onCamera(UVCControlID::panAbsolute), 7200);
  EXPECT_EQ(onCamera(UVCControlID::tiltAbsolute), 3600);
  EXPECT_EQ(controls.sliders().at(UVCControlID::panAbsolute).value, 7200);

  controls.setAutoWhiteBalance(false);
  EXPECT_EQ(controls.autoWhiteBalance(), false);
  controls.setSlider(UVCControlID::whiteBalanceTemperature, 3000);
  EXPECT_EQ(onCamera(UVCControlID::whiteBalanceTemperature), 3000);
  controls.setAutoFocus(false);
  EXPECT_EQ(onCamera(UVCControlID::focusAuto), 0);
  controls.setPowerLineFrequency(2);
  EXPECT_EQ(controls.powerLineFrequency(), 2);
  controls.setPowerLineFrequency(7);  // not offered by the camera
  EXPECT_EQ(controls.powerLineFrequency(), 2);
  EXPECT_EQ(onCamera(UVCControlID::powerLineFrequency), 2);
}

TEST_F(HardwareControlsTest, ResetReturnsTheCameraToItsDefaultsWithPanAndTiltInOneRequest) {
  connect(plug());
  controls.setAutoWhiteBalance(false);
  controls.setAutoExposure(false);
  controls.setSlider(UVCControlID::whiteBalanceTemperature, 3000);
  controls.setSlider(UVCControlID::exposureTime, 900);
  controls.setSlider(UVCControlID::contrast, 80);
  controls.setSlider(UVCControlID::panAbsolute, 7200);
  controls.setSlider(UVCControlID::tiltAbsolute, -3600);
  // Requests are cleared before the reset, so only the reset's own SET_CUR requests are counted
  // below.
  camera->clearRequests();

  controls.resetToDefaults();
  EXPECT_EQ(onCamera(UVCControlID::whiteBalanceAuto), 1);
  EXPECT_EQ(onCamera(UVCControlID::focusAuto), 1);
  // The result is 8, not 2: the standard camera offers only manual and aperture priority (0x09),
  // so automatic means aperture priority.
  EXPECT_EQ(onCamera(UVCControlID::autoExposureMode), 8);
  EXPECT_EQ(onCamera(UVCControlID::contrast), 50);
  EXPECT_EQ(onCamera(UVCControlID::panAbsolute), 0);
  EXPECT_EQ(onCamera(UVCControlID::tiltAbsolute), 0);
  const auto sets = setSelectors();
  // Pan and tilt return to 0 in exactly one SET_CUR on selector 0x0D, not one request per axis.
  EXPECT_EQ(std::count(sets.begin(), sets.end(), 0x0D), 1);
  // Governed values cannot be written while their automatic mode is on; they stay as the camera has them.
  EXPECT_EQ(controls.sliders().at(UVCControlID::whiteBalanceTemperature).value, 3000);
  EXPECT_EQ(controls.sliders().at(UVCControlID::contrast).value, 50) << "probed again";
  EXPECT_EQ(controls.autoWhiteBalance(), true);
  EXPECT_EQ(controls.autoExposure(), true);
}

TEST_F(HardwareControlsTest, PresetValuesCarryEveryReadableControlAndApplyAutomaticModesFirst) {
  // Two cameras with the same controls at different locations: values captured from the first are
  // applied to the second.
  auto first = plug(Camera::standardControls(), 0x14100000);
  auto second = plug(Camera::standardControls(), 0x14300000);
  connect(first);
  controls.setAutoExposure(false);
  controls.setAutoWhiteBalance(false);
  controls.setSlider(UVCControlID::exposureTime, 900);
  controls.setSlider(UVCControlID::whiteBalanceTemperature, 3200);
  controls.setSlider(UVCControlID::zoomAbsolute, 300);
  controls.setSlider(UVCControlID::panAbsolute, -7200);
  controls.setPowerLineFrequency(2);
  UVCControlValues values = controls.captureControlValues();
  // 17 = the 13 sliders plus autoExposureMode, whiteBalanceAuto, focusAuto and powerLineFrequency.
  EXPECT_EQ(values.size(), 17u);
  EXPECT_EQ(values.at("autoExposureMode"), 1);
  EXPECT_EQ(values.at("exposureTime"), 900);
  EXPECT_EQ(values.at("panAbsolute"), -7200);
  EXPECT_EQ(values.at("tiltAbsolute"), 0);
  EXPECT_EQ(values.at("powerLineFrequency"), 2);

  values["warpDrive"] = 9;  // names no control: skipped
  connect(second);
  camera->clearRequests();
  controls.applyControlValues(values);
  // Every control of the second camera ends at the captured value, so each ID must have a key in
  // the map; the extra key does not disturb the apply.
  for (UVCControlID id : allUVCControlIDs) {
    EXPECT_EQ(onCamera(id), values.at(std::string(rawValue(id)))) << rawValue(id);
  }
  const auto sets = setSelectors();
  ASSERT_GE(sets.size(), 3u);
  EXPECT_EQ((std::vector<std::uint8_t>(sets.begin(), sets.begin() + 3)), (std::vector<std::uint8_t>{0x02, 0x0B, 0x08}))
      << "exposure mode, white balance and focus modes before the values they govern";
  EXPECT_EQ(controls.sliders().at(UVCControlID::exposureTime).value, 900) << "probed after applying";
  // Published state comes from the probe that ends the apply, so it matches the first camera's
  // manual exposure.
  EXPECT_EQ(controls.autoExposure(), false);

  // Pan alone moves nothing.
  camera->clearRequests();
  controls.applyControlValues({{"panAbsolute", 3600}});
  EXPECT_TRUE(setSelectors().empty());
  // Without tiltAbsolute in the values no pan-tilt request is made, so the camera keeps -7200 from
  // the earlier apply.
  EXPECT_EQ(onCamera(UVCControlID::panAbsolute), -7200);
}

TEST_F(HardwareControlsTest, WithoutAControllerEverythingIsANoOp) {
  connect(plug());
  changes.clear();
  // Reset reports each of the five properties once, in the fixed order.
  controls.reset();
  EXPECT_EQ(changes, (std::vector<Property>{Property::sliders, Property::autoWhiteBalance, Property::autoFocus,
                                            Property::autoExposure, Property::powerLineFrequency}));
  EXPECT_TRUE(controls.sliders().empty());
  EXPECT_EQ(controls.autoExposure(), std::nullopt);
  changes.clear();
  camera->clearRequests();
  // From here on, no operation may report a change or send any USB request to the camera, which is
  // still plugged in.
  controls.probeControls();
  controls.setSlider(UVCControlID::brightness, 3);
  controls.setAutoExposure(true);
  controls.setAutoFocus(true);
  controls.resetToDefaults();
  controls.applyControlValues({{"brightness", 3}});
  EXPECT_TRUE(controls.captureControlValues().empty());
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(camera->requests().empty());
}

}  // namespace
}  // namespace orvella
