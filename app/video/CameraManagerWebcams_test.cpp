// Real webcams' hardware controls through their V4L2 nodes: the camera manager on a capture
// system whose USB host is the webcams' one, each webcam answered from a recorded control set.
#include <linux/videodev2.h>

#include <cerrno>
#include <map>
#include <set>

#include "app/video/CameraManagerTestFixture.h"
#include "app/video/V4L2WebcamTestRig.h"
#include "platform/videocapture/V4L2Cameras.h"

namespace orvella {
namespace {

using Id = UVCControlID;
using usb::RecordedWebcam;

// One slider's expected lower bound, upper bound, step, default and current value, compared
// exactly (EXPECT_EQ on doubles) with the manager's SliderState for that Id.
struct Expected {
  Id id;
  double min, max, step, def, value;
};

// One recorded webcam and what the manager must report for it; an empty optional means the manager
// reports no such mode at all, as the laptop camera's missing autofocus shows.
struct KindCase {
  std::string name;
  RecordedWebcam kind;
  std::vector<Expected> sliders;
  std::optional<bool> autoExposure, autoWhiteBalance, autoFocus;
  std::optional<qint64> powerLineFrequency;
  // The V4L2 menu entry "Reset to Camera Defaults" leaves: full auto where the webcam has it, else
  // aperture priority.
  std::int32_t exposureModeAfterReset;
};

// gtest prints a failing parameter through this, so messages show the case's name instead of the
// struct's raw bytes.
void PrintTo(const KindCase& k, std::ostream* os) { *os << k.name; }

// The laptop case has no gain, focus, zoom, pan or tilt, and the conference case has no gamma; the
// first test compares the whole set of shown Ids, so a slider listed here that the webcam lacks,
// or the reverse, fails.
std::vector<KindCase> kinds() {
  return {
      {"LaptopCamera",
       usb::laptopCamera(),
       {
           {Id::brightness, -64, 64, 1, 0, 0},
           {Id::contrast, 0, 100, 1, 50, 50},
           {Id::saturation, 0, 100, 1, 64, 64},
           {Id::sharpness, 0, 7, 1, 3, 3},
           {Id::gamma, 100, 300, 1, 100, 100},
           {Id::backlightCompensation, 0, 2, 1, 1, 1},
           {Id::whiteBalanceTemperature, 2800, 6500, 1, 4600, 4600},
           {Id::exposureTime, 1, 5000, 1, 156, 156},
       },
       true, true, std::nullopt, 1, V4L2_EXPOSURE_APERTURE_PRIORITY},
      {"ConferenceCamera",
       usb::conferenceCamera(),
       {
           {Id::brightness, 0, 255, 1, 128, 128},
           {Id::contrast, 0, 255, 1, 128, 128},
           {Id::saturation, 0, 255, 1, 128, 128},
           {Id::sharpness, 0, 255, 1, 128, 128},
           {Id::gain, 0, 255, 1, 0, 0},
           {Id::backlightCompensation, 0, 1, 1, 0, 0},
           {Id::whiteBalanceTemperature, 2000, 6500, 1, 4000, 4000},
           {Id::exposureTime, 3, 2047, 1, 250, 250},
           {Id::focusAbsolute, 0, 250, 5, 0, 0},
           {Id::zoomAbsolute, 100, 500, 1, 100, 100},
           {Id::panAbsolute, -36000, 36000, 3600, 0, 0},
           {Id::tiltAbsolute, -36000, 36000, 3600, 0, 0},
       },
       true, true, true, 2, V4L2_EXPOSURE_AUTO},
  };
}

// The V4L2 control behind each slider, as uvcvideo names it.
std::uint32_t v4l2Control(Id id) {
  // Built once on first use; the Ids here must cover every Id listed in kinds(), because the reset
  // test looks each one up.
  static const std::map<Id, std::uint32_t> controls{
      {Id::brightness, V4L2_CID_BRIGHTNESS},
      {Id::contrast, V4L2_CID_CONTRAST},
      {Id::saturation, V4L2_CID_SATURATION},
      {Id::sharpness, V4L2_CID_SHARPNESS},
      {Id::gamma, V4L2_CID_GAMMA},
      {Id::gain, V4L2_CID_GAIN},
      {Id::backlightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION},
      {Id::whiteBalanceTemperature, V4L2_CID_WHITE_BALANCE_TEMPERATURE},
      {Id::exposureTime, V4L2_CID_EXPOSURE_ABSOLUTE},
      {Id::focusAbsolute, V4L2_CID_FOCUS_ABSOLUTE},
      {Id::zoomAbsolute, V4L2_CID_ZOOM_ABSOLUTE},
      {Id::panAbsolute, V4L2_CID_PAN_ABSOLUTE},
      {Id::tiltAbsolute, V4L2_CID_TILT_ABSOLUTE},
  };
  // at() throws std::out_of_range for an Id missing from the map, so the test errors out rather
  // than failing an expectation.
  return controls.at(id);
}

// Fixture for tests that run the manager against fake V4L2 nodes served by the rig.
class WebcamControlsTest : public CameraManagerTest {
 protected:
  // The webcam is the only camera; the manager finds its USB host where the program puts it, in
  // the capture system.
  std::shared_ptr<usb::FakeUvcVideoNode> startWith(const RecordedWebcam& kind) {
    // The webcam is plugged and the host handed over before start(), because the manager probes
    // the controls while it starts.
    auto node = rig.plug(kind, *cameras);
    capture->setUsbHost(rig.host());
    auto e = environment();
    e.usb = nullptr;
    start(std::move(e));
    return node;
  }
  // at() throws if the manager shows no slider for `id`, so call this only for controls the webcam
  // has.
  double slider(Id id) { return manager->sliders().at(id).value; }

  // The sysfs tree's directory includes the process id and the test's name, so parallel runs and
  // successive tests never share one.
  testing::V4L2WebcamRig rig{std::filesystem::temp_directory_path() /
                             ("orvella-webcam-sysfs-" + std::to_string(::getpid()) + "-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The same behaviour on each kind of webcam.
class RecordedWebcamTest : public WebcamControlsTest, public ::testing::WithParamInterface<KindCase> {};

// Instance names come from KindCase::name, so they must be unique and valid gtest names.
INSTANTIATE_TEST_SUITE_P(Kinds, RecordedWebcamTest, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

TEST_P(RecordedWebcamTest, TheCameraTabGetsTheWebcamsControlsWithTheirRangesAndDefaults) {
  const KindCase& k = GetParam();
  startWith(k.kind);
  ASSERT_TRUE(manager->hardwareControlAvailable());
  std::set<Id> expectedIDs, shownIDs;
  for (const auto& e : k.sliders) {
    expectedIDs.insert(e.id);
    // ASSERT ends the test on a missing slider, so the at() on the next line only runs for sliders
    // that exist.
    ASSERT_TRUE(manager->sliders().count(e.id)) << rawValue(e.id);
    const SliderState& s = manager->sliders().at(e.id);
    EXPECT_EQ(s.range.lowerBound, e.min) << rawValue(e.id);
    EXPECT_EQ(s.range.upperBound, e.max) << rawValue(e.id);
    EXPECT_EQ(s.step, e.step) << rawValue(e.id);
    EXPECT_EQ(s.defaultValue, e.def) << rawValue(e.id);
    EXPECT_EQ(s.value, e.value) << rawValue(e.id);
  }
  // The shown set is gathered from the manager itself, so any extra slider shows up in the
  // comparison below.
  for (const auto& [id, s] : manager->sliders()) shownIDs.insert(id);
  EXPECT_EQ(shownIDs, expectedIDs) << "controls the webcam lacks have no slider";
  EXPECT_EQ(manager->sliders().at(Id::brightness).title, "Brightness");
  EXPECT_EQ(manager->autoExposure(), k.autoExposure);
  EXPECT_EQ(manager->autoWhiteBalance(), k.autoWhiteBalance);
  EXPECT_EQ(manager->autoFocus(), k.autoFocus);
  EXPECT_EQ(manager->powerLineFrequency(), k.powerLineFrequency);
}

TEST_P(RecordedWebcamTest, ChangesAreWrittenToTheWebcamAndReadBack) {
  const KindCase& k = GetParam();
  auto node = startWith(k.kind);
  const auto def = manager->sliders().at(Id::brightness).defaultValue;
  // A fractional request lands on a whole step: with the conference camera's default 128, asking
  // for 138.4 writes 138 to the node and shows 138.
  manager->setSlider(Id::brightness, def + 10.4);
  EXPECT_EQ(node->current(V4L2_CID_BRIGHTNESS), def + 10);
  EXPECT_EQ(slider(Id::brightness), def + 10);
  // The value is read from the webcam and keyed by the control's raw name, not taken from the
  // slider.
  EXPECT_EQ(manager->captureControlValues().at("brightness"), def + 10) << "read back from the webcam";

  // Automatic exposure off: the manual mode, and the time the camera's automatic had chosen.
  node->setCurrent(V4L2_CID_EXPOSURE_ABSOLUTE, 300);
  // The node's exposure time is changed behind the manager's back, so switching auto off must read
  // 300 from the camera rather than keep the slider's old value (156 or 250).
  manager->setAutoExposure(false);
  EXPECT_EQ(node->current(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
  EXPECT_EQ(manager->autoExposure(), false);
  EXPECT_EQ(slider(Id::exposureTime), 300);
  manager->setSlider(Id::exposureTime, 400);
  EXPECT_EQ(node->current(V4L2_CID_EXPOSURE_ABSOLUTE), 400);

  // Automatic white balance goes off first; the temperature is only written after that.
  manager->setAutoWhiteBalance(false);
  manager->setSlider(Id::whiteBalanceTemperature, 3200);
  EXPECT_EQ(node->current(V4L2_CID_AUTO_WHITE_BALANCE), 0);
  EXPECT_EQ(node->current(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 3200);
  // Zero is a real menu value (V4L2's "disabled" entry) and must be written and reported as zero,
  // not treated as unset.
  manager->setPowerLineFrequency(0);
  EXPECT_EQ(node->current(V4L2_CID_POWER_LINE_FREQUENCY), 0);
  EXPECT_EQ(manager->powerLineFrequency(), 0);

  // Only a webcam with pan takes this branch, which in the shown cases means the conference
  // camera.
  if (manager->sliders().count(Id::panAbsolute)) {
    manager->setSlider(Id::zoomAbsolute, 250);
    manager->setSlider(Id::panAbsolute, 7200);
    manager->setSlider(Id::tiltAbsolute, -3600);
    EXPECT_EQ(node->current(V4L2_CID_ZOOM_ABSOLUTE), 250);
    EXPECT_EQ(node->current(V4L2_CID_PAN_ABSOLUTE), 7200);
    EXPECT_EQ(node->current(V4L2_CID_TILT_ABSOLUTE), -3600);
    // Autofocus is switched off before the focus write; 100 is a multiple of that camera's focus
    // step of 5.
    manager->setAutoFocus(false);
    manager->setSlider(Id::focusAbsolute, 100);
    EXPECT_EQ(node->current(V4L2_CID_FOCUS_ABSOLUTE), 100);
  }
}

TEST_P(RecordedWebcamTest, ResetReturnsTheWebcamToItsOwnDefaults) {
  const KindCase& k = GetParam();
  auto node = startWith(k.kind);
  manager->setAutoExposure(false);
  manager->setAutoWhiteBalance(false);
  manager->setAutoFocus(false);
  // Autos off and every slider at its maximum, so that reset has to move each of them back.
  for (const auto& e : k.sliders) manager->setSlider(e.id, e.max);
  manager->resetToDefaults();

  // Each case names its own mode: full auto on the conference camera, aperture priority on the
  // laptop camera.
  EXPECT_EQ(node->current(V4L2_CID_EXPOSURE_AUTO), k.exposureModeAfterReset);
  EXPECT_EQ(node->current(V4L2_CID_AUTO_WHITE_BALANCE), 1);
  EXPECT_EQ(manager->autoExposure(), true);
  EXPECT_EQ(manager->autoWhiteBalance(), true);
  // The loop walks the webcam's recorded control set, not the sliders, so controls without a
  // slider are checked as well.
  for (const auto& c : k.kind.controls) {
    // Exposure time, white balance and focus are the camera's to choose once their automatic
    // modes are back on; hue and the dynamic frame rate are not the program's.
    if (c.automatic != 0 || c.id == V4L2_CID_EXPOSURE_AUTO || c.id == V4L2_CID_HUE ||
        c.id == V4L2_CID_EXPOSURE_AUTO_PRIORITY) {
      continue;
    }
    // The control ID is printed in hex in the failure message.
    EXPECT_EQ(node->current(c.id), c.defaultValue) << std::hex << c.id;
  }
  for (const auto& e : k.sliders) {
    // This also covers the controls skipped above, whose values the camera chose itself.
    EXPECT_EQ(slider(e.id), *node->current(v4l2Control(e.id))) << "the slider shows what the webcam holds: "
                                                               << rawValue(e.id);
  }
}

TEST_F(WebcamControlsTest, AFailingControlIsLeftOutAndARefusedWriteKeepsItsSliderAndIsLogged) {
  auto node = rig.plug(usb::conferenceCamera(), *cameras);
  // Both failures are set before start(), so the probe meets EIO on gain and on tilt.
  node->failControl(V4L2_CID_GAIN, EIO);
  node->failControl(V4L2_CID_TILT_ABSOLUTE, EIO);
  capture->setUsbHost(rig.host());
  auto e = environment();
  e.usb = nullptr;
  start(std::move(e));
  EXPECT_FALSE(manager->sliders().count(Id::gain));
  // Tilt's failure also removes the pan slider, while zoom, which works, keeps its own.
  EXPECT_FALSE(manager->sliders().count(Id::panAbsolute)) << "pan and tilt are one control";
  EXPECT_TRUE(manager->sliders().count(Id::zoomAbsolute));

  // From here on every VIDIOC_S_CTRL fails: the slider and autofocus keep their previous values,
  // and each refusal is logged.
  node->failCalls(VIDIOC_S_CTRL, EIO);
  manager->setSlider(Id::contrast, 200);
  manager->setAutoFocus(false);
  EXPECT_EQ(slider(Id::contrast), 128);
  EXPECT_EQ(manager->autoFocus(), true);
  EXPECT_EQ(node->current(V4L2_CID_CONTRAST), 128);
  // A value beyond the range is refused where the driver would have clamped it.
  node->failCalls(VIDIOC_S_CTRL, 0);
  // After failures are cleared, zoom is set to its minimum of 100; 900 lies above the range's
  // upper bound of 500 and leaves the node at 100. The exact log list below shows that this
  // refusal adds no "camera hardware:" line.
  manager->setSlider(Id::zoomAbsolute, 100);
  manager->applyControlValues({{"zoomAbsolute", 900}});
  EXPECT_EQ(node->current(V4L2_CID_ZOOM_ABSOLUTE), 100);
  // The log is flushed before it is read, so the last two lines are present.
  DebugLog::flush();
  EXPECT_EQ(logWith("camera hardware:"),
            (std::vector<std::string>{"camera hardware: Conference Cam refused Contrast = 200",
                                      "camera hardware: Conference Cam refused Auto Focus = 0"}));
}

TEST_F(WebcamControlsTest, AWebcamUnpluggedWhileItIsChangedIsNoCrash) {
  startWith(usb::conferenceCamera());
  manager->setSlider(Id::zoomAbsolute, 300);
  // From here on the node is gone: writes change nothing, reads give no values, and reset leaves
  // no sliders.
  rig.unplug();
  manager->setSlider(Id::zoomAbsolute, 400);
  manager->setSlider(Id::panAbsolute, 3600);
  manager->setAutoExposure(false);
  EXPECT_EQ(slider(Id::zoomAbsolute), 300) << "the slider keeps the webcam's last value";
  EXPECT_EQ(manager->autoExposure(), true);
  EXPECT_TRUE(manager->captureControlValues().empty());
  manager->resetToDefaults();
  EXPECT_TRUE(manager->sliders().empty());

  // The capture side goes too: the manager lets the webcam go.
  cameras->unplug(rig.captureDevices.at("video0"));
  // The unplug notice reaches the manager only when the loop runs.
  loop.runUntilIdle();
  EXPECT_FALSE(manager->hardwareControlAvailable());
}

TEST_F(WebcamControlsTest, TwoIdenticalWebcamsAreToldApartByWhereTheyArePlugged) {
  RecordedWebcam second = usb::conferenceCamera();
  // The second webcam differs from the first only in its port and devpath, which is all the
  // manager can use to tell them apart.
  second.usb.port = "3-2";
  second.usb.devpath = "2";
  auto first = rig.plug(usb::conferenceCamera(), *cameras, "video0");
  auto other = rig.plug(second, *cameras, "video2");
  capture->setUsbHost(rig.host());
  auto e = environment();
  e.usb = nullptr;
  start(std::move(e));
  // The second webcam is selected through its capture device's unique ID; the brightness write
  // must reach that one only, leaving the first at its default of 128.
  manager->setSelectedCameraID(rig.captureDevices.at("video2")->uniqueID());
  loop.runUntilIdle();
  ASSERT_TRUE(manager->hardwareControlAvailable());
  manager->setSlider(Id::brightness, 10);
  EXPECT_EQ(other->current(V4L2_CID_BRIGHTNESS), 10);
  EXPECT_EQ(first->current(V4L2_CID_BRIGHTNESS), 128);
}

// Needs a webcam: reads the first V4L2 camera's controls through its node and writes one back
// unchanged.
TEST(RealWebcamControls, TheFirstV4L2CameraAnswersThroughItsNode) {
  auto webcams = V4L2Cameras::create({"/dev", "/sys", false});
  const auto devices = webcams->devices();
  // Without a camera on the machine, or with one that is not a USB Video Class camera, the test is
  // skipped rather than failed.
  if (devices.empty()) GTEST_SKIP() << "no /dev/video node of a V4L2 capture camera on this machine";
  const auto& camera = devices.front();
  // rfind(prefix, 0) is a prefix test: only IDs that start with "0x" go on to the USB path.
  if (camera->uniqueID().rfind("0x", 0) != 0) GTEST_SKIP() << camera->localizedName() << " is no USB camera";
  usb::V4L2UvcHost host;
  auto controller = UVCController::controller(host, camera->uniqueID(), camera->localizedName());
  if (!controller) GTEST_SKIP() << camera->localizedName() << " is no USB Video Class camera";
  CameraHardwareControls controls;
  controls.setController(std::move(controller));
  controls.probeControls();
  ASSERT_FALSE(controls.sliders().empty()) << camera->localizedName() << " answers no control";
  // The first slider's own current value is written back, so the camera ends unchanged.
  const auto& [id, state] = *controls.sliders().begin();
  controls.setSlider(id, state.value);
  // The read-back is keyed by the control's raw name, the same key as captureControlValues()
  // elsewhere.
  EXPECT_EQ(controls.captureControlValues().at(std::string(rawValue(id))), state.value);
}

}  // namespace
}  // namespace orvella
