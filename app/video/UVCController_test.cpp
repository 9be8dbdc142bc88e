/*
 * Runs UVCController against a simulated USB host and simulated UVC cameras, checking the whole
 * path from matching a capture device to a USB device, through creation, to the control requests
 * that reach the camera. Each test plugs simulated devices into a fresh host, obtains a
 * controller, calls it, and then inspects the requests each device recorded (request type, request
 * code, value, index, length and data bytes). The Rig fixture gives the usual single webcam with
 * its matched controller. deviceOf finds out which plugged device a controller talks to by
 * clearing every device's log and sending one probe request.
 */
#include "app/video/UVCController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/usb/SimulatedUsbHost.h"
#include "platform/usb/SimulatedUvcCamera.h"
#include "platform/usb/UvcDescriptorBuilder.h"

namespace orvella {
namespace {

using usb::SimulatedUsbDevice;
using usb::UvcEntity;
using Camera = usb::SimulatedUvcCamera;
using Bytes = std::vector<std::uint8_t>;

// One device to plug in: a webcam, or (camera = false) a keyboard with the same registry entries.
struct DeviceSpec {
  // With the defaults the header's unique-ID rule gives "0x142000001e4e0110": location 0x14200000
  // as "14200000", then vendor and product as "1e4e0110".
  bool camera = true;
  std::uint16_t vendorID = 0x1e4e;
  std::uint16_t productID = 0x0110;
  std::uint32_t locationID = 0x14200000;
  std::string name = "USB 2.0 Camera";
  // The property key the name is stored under; one matching case uses "kUSBProductString" to show
  // that a name under that key is matched too.
  std::string nameKey = "USB Product Name";
};

// A camera becomes a SimulatedUvcCamera; anything else gets the same properties but descriptors
// with only an HID interface (class 0x03) and an interrupt endpoint, so it has no Video Control
// descriptors and create() gives no controller for it.
std::shared_ptr<SimulatedUsbDevice> makeDevice(const DeviceSpec& s) {
  if (s.camera) {
    Camera::Config c;
    c.vendorID = s.vendorID;
    c.productID = s.productID;
    c.locationID = s.locationID;
    c.name = s.name;
    c.nameKey = s.nameKey;
    return std::make_shared<Camera>(c);
  }
  Bytes hid = usb::UvcDescriptorBuilder(1).interface(0, 0, 0x03, 1, 1, 1).endpoint(0x81, 3, 8, 10).bytes();
  return std::make_shared<SimulatedUsbDevice>(
      SimulatedUsbDevice::Properties{{"idVendor", std::int64_t{s.vendorID}},
                                     {"idProduct", std::int64_t{s.productID}},
                                     {"locationID", std::int64_t{s.locationID}},
                                     {s.nameKey, s.name}},
      hid);
}

// Throws when the table has no row for the id, so a test fails loudly instead of using some other
// control's row.
const UVCControlSpec& row(UVCControlID id) {
  for (const auto& r : UVCControlSpec::all) {
    if (r.id == id) return r;
  }
  throw std::logic_error("no row");
}

// Which plugged device the controller talks to: the one that sees its next request.
int deviceOf(UVCController& controller, const std::vector<std::shared_ptr<SimulatedUsbDevice>>& devices) {
  // Clearing every log first means that only the probe below can leave a recorded request.
  for (auto& d : devices) d->clearRequests();
  // The probe's result is ignored; all that matters is which device logs the request. The contrast
  // read also opens the interface if no request has opened it yet.
  controller.readValue(usb::uvc::kGetCur, row(UVCControlID::contrast));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!devices[i]->requests().empty()) return static_cast<int>(i);
  }
  // No device saw the request.
  return -1;
}

// Case 1 worked through: webcamB's location "14200000" occurs in the ID (2) and so does "1e4e0110"
// (1), for 3 in all, while webcamA only matches the name "HD Webcam" (1). In "name alone", "0"
// (location 0 as "%x") does occur in "0x00000000abcd9999", so camD (name match, 1) can win only if
// a zero location scores nothing. "Best scorer unusable": the keyboard's name scores 1, it yields
// no controller, and the unscored webcam is not tried.
TEST(UVCControllerMatching, PicksTheBestScoringUsbDevice) {
  const DeviceSpec webcamA{true, 0x046d, 0x085e, 0x14100000, "HD Webcam"};
  const DeviceSpec webcamB{true, 0x1e4e, 0x0110, 0x14200000, "USB 2.0 Camera"};
  const DeviceSpec twinLeft{true, 0x1e4e, 0x0110, 0x14100000, "USB 2.0 Camera"};
  const DeviceSpec twinRight{true, 0x1e4e, 0x0110, 0x14200000, "USB 2.0 Camera"};
  const DeviceSpec keyboardNamedLikeTheCamera{false, 0x413c, 0x2113, 0x14300000, "HD Webcam"};
  const DeviceSpec unnamedWebcam{true, 0x1e4e, 0x0110, 0x14200000, ""};
  const DeviceSpec keyboard{false, 0x413c, 0x2113, 0x14300000, "USB Keyboard"};
  const DeviceSpec atLocationZero{true, 0x1111, 0x2222, 0, "Cam C"};
  const DeviceSpec camD{true, 0x3333, 0x4444, 0x14500000, "Cam D"};
  DeviceSpec productStringName = webcamA;
  productStringName.nameKey = "kUSBProductString";

  struct Case {
    const char* what;
    std::vector<DeviceSpec> devices;
    std::string uniqueID;
    std::string name;
    // Index into devices, which is also the order they are plugged in; -1 means no controller.
    int expected;  // index into devices, -1: no controller
  } cases[] = {
      {"location and ids (3) beat a name match (1)", {webcamA, webcamB}, "0x142000001e4e0110", "HD Webcam", 1},
      {"location, ids and name score 4", {webcamA, webcamB}, "0x142000001e4e0110", "USB 2.0 Camera", 1},
      {"unique ID matched case-insensitively", {webcamA, webcamB}, "0X142000001E4E0110", "", 1},
      {"twins told apart by location (right)", {twinLeft, twinRight}, "0x142000001e4e0110", "USB 2.0 Camera", 1},
      {"twins told apart by location (left)", {twinLeft, twinRight}, "0x141000001e4e0110", "USB 2.0 Camera", 0},
      {"equal scores keep the first", {twinLeft, twinRight}, "usb-1e4e0110", "USB 2.0 Camera", 0},
      {"name alone, ignoring case", {atLocationZero, camD}, "0x00000000abcd9999", "cam d", 1},
      {"name under the product string key", {webcamB, productStringName}, "built-in", "HD Webcam", 1},
      {"nothing scores: first device that is a camera", {keyboard, unnamedWebcam}, "FaceTimeHD-8020", "FaceTime HD", 1},
      {"best scorer unusable: no other is tried", {keyboardNamedLikeTheCamera, unnamedWebcam}, "x", "HD Webcam", -1},
      {"only devices that are no camera", {keyboard}, "0x143000000413c2113", "USB Keyboard", -1},
      {"no devices", {}, "0x142000001e4e0110", "USB 2.0 Camera", -1},
  };
  // A new host for every case, so no device plugged for one case can be seen by another.
  for (const auto& c : cases) {
    usb::SimulatedUsbHost host;
    std::vector<std::shared_ptr<SimulatedUsbDevice>> devices;
    for (const auto& spec : c.devices) {
      devices.push_back(makeDevice(spec));
      // Devices are plugged in list order, and both the "equal scores keep the first" case and the
      // index compared by deviceOf depend on that order.
      host.plug(devices.back());
    }
    auto controller = UVCController::controller(host, c.uniqueID, c.name);
    if (c.expected < 0) {
      EXPECT_EQ(controller, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(controller, nullptr) << c.what;
    EXPECT_EQ(deviceOf(*controller, devices), c.expected) << c.what;
  }
}

// A refused enumeration gives no controller, and the refusal leaves nothing behind that stops the
// next call, on the same host, from succeeding.
TEST(UVCControllerMatching, FailedEnumerationGivesNoController) {
  usb::SimulatedUsbHost host;
  auto camera = std::make_shared<Camera>(Camera::Config{});
  host.plug(camera);
  host.setEnumerationStatus(usb::UsbStatus::notPermitted);
  EXPECT_EQ(UVCController::controller(host, camera->captureUniqueID(), "USB 2.0 Camera"), nullptr);
  host.setEnumerationStatus(usb::UsbStatus::success);
  EXPECT_NE(UVCController::controller(host, camera->captureUniqueID(), "USB 2.0 Camera"), nullptr);
}

// The standard simulated webcam and its controller.
struct Rig {
  usb::SimulatedUsbHost host;
  std::shared_ptr<Camera> camera;
  std::unique_ptr<UVCController> controller;

  // The controller is looked up with the camera's own unique ID and name, so the only device
  // plugged is also the best scorer.
  explicit Rig(Camera::Config config = {}) : camera(std::make_shared<Camera>(std::move(config))) {
    host.plug(camera);
    controller = UVCController::controller(host, camera->captureUniqueID(), camera->config().name);
  }
  std::optional<std::int64_t> read(UVCControlID id, std::uint8_t request = usb::uvc::kGetCur) {
    return controller->readValue(request, row(id));
  }
  // With nothing recorded this gives a default request, so the comparisons that follow fail
  // instead of indexing an empty log.
  SimulatedUsbDevice::RecordedRequest last() const {
    auto all = camera->requests();
    return all.empty() ? SimulatedUsbDevice::RecordedRequest{} : all.back();
  }
};

// captureCard has Video Control descriptors but neither a camera terminal nor a processing unit;
// noInterface has a camera terminal but no alternate setting 0 to talk to. Neither yields a
// controller.
TEST(UVCControllerCreation, NeedsVideoControlWithATerminalOrUnitAndAnInterface) {
  auto serviceOf = [](usb::SimulatedUsbHost& host) {
    std::vector<usb::UsbServiceRef> services;
    EXPECT_EQ(host.devices(services), usb::UsbStatus::success);
    // at() throws if the host lists no device, so the test stops rather than using a missing
    // service.
    return services.at(0);
  };
  Bytes captureCard = usb::UvcDescriptorBuilder(1)
                          .interface(0, 0, 0x0E, 0x01, 0, 0)
                          .videoControlHeader({})
                          .inputTerminal(1, 0x0401)
                          .outputTerminal(2, usb::UvcDescriptorBuilder::kStreamingTerminal, 1)
                          .bytes();
  // Descriptors of a camera, but the interface they name is not listed (no alternate 0).
  Bytes noInterface = usb::UvcDescriptorBuilder(1)
                          .interface(0, 1, 0x0E, 0x01, 0, 0)
                          .cameraTerminal(1, 0)
                          .bytes();
  for (const Bytes& bytes : {captureCard, noInterface}) {
    usb::SimulatedUsbHost host;
    host.plug(std::make_shared<SimulatedUsbDevice>(SimulatedUsbDevice::Properties{}, bytes));
    EXPECT_EQ(UVCController::create(host, serviceOf(host), "card"), nullptr);
  }

  usb::SimulatedUsbHost host;
  auto camera = std::make_shared<Camera>(Camera::Config{});
  host.plug(camera);
  auto service = serviceOf(host);
  // A configuration read that times out gives no controller; once it succeeds, the same service
  // gives one.
  camera->setConfigurationStatus(usb::UsbStatus::timeout);
  EXPECT_EQ(UVCController::create(host, service, "cam"), nullptr);
  camera->setConfigurationStatus(usb::UsbStatus::success);
  auto controller = UVCController::create(host, service, "cam");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->deviceName(), "cam");
  EXPECT_FALSE(camera->isInterfaceOpen(0));  // opened by the first request, not before
  // Once the device has left the host, its service no longer yields a controller.
  host.unplug(camera);
  EXPECT_EQ(UVCController::create(host, service, "cam"), nullptr);
}

// One pair of wire bytes read two ways: FE FF is -2 for brightness (signed, sign-extended) and
// 65534 for contrast (unsigned, zero-extended). A 4-byte FF FF FF FF reads as 4294967295, and the
// 1-byte 0x80 of the auto-exposure mode reads as 128.
TEST(UVCControllerValues, ReadsEachSizeWithItsSignedness) {
  Rig rig;
  ASSERT_NE(rig.controller, nullptr);
  struct Case {
    UVCControlID id;
    UvcEntity entity;
    std::uint8_t selector;
    std::int64_t onDevice;
    Bytes wire;
    std::int64_t expected;
  } cases[] = {
      {UVCControlID::brightness, UvcEntity::processingUnit, 0x02, -2, {0xFE, 0xFF}, -2},
      {UVCControlID::contrast, UvcEntity::processingUnit, 0x03, 65534, {0xFE, 0xFF}, 65534},
      {UVCControlID::exposureTime, UvcEntity::cameraTerminal, 0x04, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295},
      {UVCControlID::powerLineFrequency, UvcEntity::processingUnit, 0x05, 2, {0x02}, 2},
      {UVCControlID::autoExposureMode, UvcEntity::cameraTerminal, 0x02, 0x80, {0x80}, 128},
      {UVCControlID::zoomAbsolute, UvcEntity::cameraTerminal, 0x0B, 300, {0x2C, 0x01}, 300},
  };
  for (const auto& c : cases) {
    rig.camera->setCurrent(c.entity, c.selector, c.onDevice);
    // rawValue names the control in the failure message.
    EXPECT_EQ(rig.read(c.id), c.expected) << rawValue(c.id);
    auto r = rig.last();
    EXPECT_EQ(r.data, c.wire) << rawValue(c.id);
    // The GET asks for exactly the table's byte count for that control.
    EXPECT_EQ(r.wLength, row(c.id).byteCount);
  }
  // The other GET requests, answered from the simulated camera's own minimum, maximum, resolution
  // and default values.
  EXPECT_EQ(rig.read(UVCControlID::brightness, usb::uvc::kGetMin), -64);
  EXPECT_EQ(rig.read(UVCControlID::brightness, usb::uvc::kGetMax), 64);
  EXPECT_EQ(rig.read(UVCControlID::whiteBalanceTemperature, usb::uvc::kGetRes), 10);
  EXPECT_EQ(rig.read(UVCControlID::exposureTime, usb::uvc::kGetDef), 250);
  EXPECT_EQ(rig.read(UVCControlID::autoExposureMode, usb::uvc::kGetRes), 0x09);
}

// The descriptors put the camera terminal at 9, the processing unit at 3 and Video Control on
// interface 1. wValue is the selector in the high byte (exposure time 0x04 gives 0x0400), and
// wIndex is the entity ID in the high byte with the interface number in the low byte (9 and 1 give
// 0x0901).
TEST(UVCControllerValues, AddressesTheEntityAndInterfaceFromTheDescriptors) {
  Camera::Config config;
  config.videoControlInterface = 1;
  config.cameraTerminalID = 9;
  config.processingUnitID = 3;
  Rig rig(config);
  ASSERT_NE(rig.controller, nullptr);

  ASSERT_TRUE(rig.read(UVCControlID::exposureTime));
  auto get = rig.last();
  EXPECT_EQ(get.bmRequestType, 0xA1);
  EXPECT_EQ(get.bRequest, 0x81);
  EXPECT_EQ(get.wValue, 0x0400);
  EXPECT_EQ(get.wIndex, 0x0901);

  // Brightness (selector 0x02) on processing unit 3 as SET_CUR: -3 goes out as little-endian two's
  // complement FD FF.
  ASSERT_TRUE(rig.controller->setValue(-3, UVCControlID::brightness));
  auto set = rig.last();
  EXPECT_EQ(set.bmRequestType, 0x21);
  EXPECT_EQ(set.bRequest, 0x01);
  EXPECT_EQ(set.wValue, 0x0200);
  EXPECT_EQ(set.wIndex, 0x0301);
  EXPECT_EQ(set.data, (Bytes{0xFD, 0xFF}));
}

TEST(UVCControllerValues, WritesTheLowBytesOfEachControl) {
  Rig rig;
  ASSERT_NE(rig.controller, nullptr);
  ASSERT_TRUE(rig.controller->setValue(1, UVCControlID::autoExposureMode));  // manual, so exposure is writable
  struct Case {
    UVCControlID id;
    std::int64_t value;
    Bytes wire;
    std::int64_t readBack;
  } cases[] = {
      {UVCControlID::brightness, -3, {0xFD, 0xFF}, -3},
      {UVCControlID::exposureTime, 2000, {0xD0, 0x07, 0x00, 0x00}, 2000},
      {UVCControlID::whiteBalanceAuto, 0, {0x00}, 0},
      {UVCControlID::powerLineFrequency, 2, {0x02}, 2},
      {UVCControlID::gamma, 0x10000 + 120, {0x78, 0x00}, 120},  // cut to two bytes
  };
  // Each write is read back with GET_CUR. Exposure 2000 is 0x07D0, sent as D0 07 00 00. Gamma
  // 0x10000 + 120 keeps only its low two bytes, 78 00, and so reads back as 120.
  for (const auto& c : cases) {
    EXPECT_TRUE(rig.controller->setValue(c.value, c.id)) << rawValue(c.id);
    EXPECT_EQ(rig.last().data, c.wire) << rawValue(c.id);
    EXPECT_EQ(rig.read(c.id), c.readBack) << rawValue(c.id);
  }

  // The log is cleared so that the check below shows pan and tilt were refused before any request
  // was made.
  rig.camera->clearRequests();
  EXPECT_FALSE(rig.controller->setValue(0, UVCControlID::panAbsolute));
  EXPECT_FALSE(rig.controller->setValue(0, UVCControlID::tiltAbsolute));
  EXPECT_TRUE(rig.camera->requests().empty());
}

// Without the zoom control (camera terminal selector 0x0B) the camera refuses every zoom request,
// and a request it refuses comes back to the caller as none or false.
TEST(UVCControllerValues, RefusedRequestsFailWithoutChangingTheCamera) {
  Camera::Config noZoom;
  std::erase_if(noZoom.controls, [](const Camera::Control& c) {
    return c.entity == UvcEntity::cameraTerminal && c.selector == 0x0B;
  });
  Rig rig(noZoom);
  ASSERT_NE(rig.controller, nullptr);
  EXPECT_EQ(rig.read(UVCControlID::zoomAbsolute), std::nullopt);
  EXPECT_FALSE(rig.controller->setValue(200, UVCControlID::zoomAbsolute));
  EXPECT_FALSE(rig.controller->setValue(65, UVCControlID::brightness));        // above its maximum
  EXPECT_FALSE(rig.controller->setValue(500, UVCControlID::exposureTime));     // exposure is automatic
  // GET_MIN of the auto white balance is a request the simulated camera does not answer.
  EXPECT_EQ(rig.read(UVCControlID::whiteBalanceAuto, usb::uvc::kGetMin), std::nullopt);
  // After the refusals above, brightness and exposure still hold their earlier values, 0 and 250.
  EXPECT_EQ(rig.read(UVCControlID::brightness), 0);
  EXPECT_EQ(rig.read(UVCControlID::exposureTime), 250);

  // A control longer than the value buffer is never sent.
  UVCControlSpec tooLong = row(UVCControlID::exposureTime);
  // Eight bytes do not fit the controller's value buffer, so this read fails before any request is
  // made.
  tooLong.byteCount = 8;
  rig.camera->clearRequests();
  EXPECT_EQ(rig.controller->readValue(usb::uvc::kGetCur, tooLong), std::nullopt);
  EXPECT_TRUE(rig.camera->requests().empty());
}

// With camera terminal ID 0 there is no camera terminal to address. Its controls (exposure time,
// auto focus, pan and tilt) fail without sending anything, while processing unit controls such as
// brightness still work.
TEST(UVCControllerValues, MissingEntityIsUnsupportedAndNothingIsSent) {
  Camera::Config unitOnly;
  unitOnly.cameraTerminalID = 0;
  Rig rig(unitOnly);
  ASSERT_NE(rig.controller, nullptr);
  rig.camera->clearRequests();
  EXPECT_EQ(rig.read(UVCControlID::exposureTime), std::nullopt);
  EXPECT_FALSE(rig.controller->setValue(1, UVCControlID::focusAuto));
  EXPECT_EQ(rig.controller->currentPanTilt(), std::nullopt);
  EXPECT_TRUE(rig.camera->requests().empty());
  EXPECT_EQ(rig.read(UVCControlID::brightness), 0);
}

// Both axes run from -36000 to 36000, with default 0 and step 3600.
TEST(UVCControllerPanTilt, RangesCurrentAndWrite) {
  Rig rig;
  ASSERT_NE(rig.controller, nullptr);
  const UVCController::ControlRange axis{-36000, 36000, 0, 3600};
  EXPECT_EQ(rig.controller->panTiltRanges(), (UVCController::PanTiltRanges{axis, axis}));

  // One 8-byte SET_CUR to selector 0x0D on terminal 1, interface 0. Pan comes first and then tilt,
  // each 4 bytes little-endian: 36000 = 0x8CA0 gives A0 8C 00 00, and -36000 gives 60 73 FF FF.
  ASSERT_TRUE(rig.controller->setPanTilt(36000, -36000));
  auto r = rig.last();
  EXPECT_EQ(r.wLength, 8);
  EXPECT_EQ(r.wValue, 0x0D00);
  EXPECT_EQ(r.wIndex, 0x0100);
  EXPECT_EQ(r.data, (Bytes{0xA0, 0x8C, 0x00, 0x00, 0x60, 0x73, 0xFF, 0xFF}));
  EXPECT_EQ(rig.controller->currentPanTilt(), (UVCController::PanTilt{36000, -36000}));

  // 36001 is above the maximum; the camera refuses it and keeps the earlier position.
  EXPECT_FALSE(rig.controller->setPanTilt(36001, 0));
  EXPECT_EQ(rig.controller->currentPanTilt(), (UVCController::PanTilt{36000, -36000}));
}

TEST(UVCControllerPanTilt, RangesFromWhatTheCameraAnswers) {
  // Copies the default camera and edits only its pan-tilt control (camera terminal, selector
  // 0x0D).
  auto withPanTilt = [](auto change) {
    Camera::Config c;
    for (auto& control : c.controls) {
      if (control.selector == 0x0D && control.entity == UvcEntity::cameraTerminal) change(control);
    }
    return c;
  };
  using Range = UVCController::ControlRange;
  using Ranges = std::optional<UVCController::PanTiltRanges>;
  struct Case {
    const char* what;
    Camera::Config config;
    Ranges expected;
  } cases[] = {
      {"no GET_DEF: defaults are the minimums",
       withPanTilt([](Camera::Control& c) {
         // Clearing a bit in answers makes the camera refuse that GET request.
         c.answers &= ~Camera::answersDef;
       }),
       UVCController::PanTiltRanges{Range{-36000, 36000, -36000, 3600}, Range{-36000, 36000, -36000, 3600}}},
      {"no GET_RES: step 1", withPanTilt([](Camera::Control& c) { c.answers &= ~Camera::answersRes; }),
       UVCController::PanTiltRanges{Range{-36000, 36000, 0, 1}, Range{-36000, 36000, 0, 1}}},
      {"resolution 0 and 2", withPanTilt([](Camera::Control& c) { c.res = {0, 2}; }),
       UVCController::PanTiltRanges{Range{-36000, 36000, 0, 1}, Range{-36000, 36000, 0, 2}}},
      {"tilt fixed (min = max)", withPanTilt([](Camera::Control& c) { c.min[1] = c.max[1] = 0; }), std::nullopt},
      {"no GET_MAX", withPanTilt([](Camera::Control& c) { c.answers &= ~Camera::answersMax; }), std::nullopt},
      {"no pan-tilt control", withPanTilt([](Camera::Control& c) { c.selector = 0x0E; }), std::nullopt},
  };
  // A new rig for each case, since each case changes the camera's configuration.
  for (auto& c : cases) {
    Rig rig(c.config);
    ASSERT_NE(rig.controller, nullptr) << c.what;
    EXPECT_EQ(rig.controller->panTiltRanges(), c.expected) << c.what;
  }
}

// Five reads and one write open the interface only once. The six recorded requests show that none
// was sent twice.
TEST(UVCControllerInterface, OpensOnFirstNeedAndStaysOpen) {
  Rig rig;
  ASSERT_NE(rig.controller, nullptr);
  EXPECT_FALSE(rig.camera->isInterfaceOpen(0));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rig.read(UVCControlID::gain));
  EXPECT_TRUE(rig.controller->setValue(10, UVCControlID::gain));
  EXPECT_EQ(rig.camera->openCount(0), 1);
  EXPECT_EQ(rig.camera->requests().size(), 6u);  // each request reached the camera once
  EXPECT_TRUE(rig.camera->isInterfaceOpen(0));

  // Destroying the controller closes the interface it opened.
  rig.controller.reset();
  EXPECT_FALSE(rig.camera->isInterfaceOpen(0));
}

// holdInterface(0, n) refuses the next n opens. One refusal still lets the first read succeed, and
// two make it fail while the next read succeeds, which holds only if a request tries the open
// twice before it fails.
TEST(UVCControllerInterface, InterfaceHeldElsewhere) {
  {
    Rig rig;  // let go after one refusal: the second open succeeds
    rig.camera->holdInterface(0, 1);
    EXPECT_EQ(rig.read(UVCControlID::gain), 0);
  }
  {
    Rig rig;  // two refusals: this request fails, the next one opens
    rig.camera->holdInterface(0, 2);
    EXPECT_EQ(rig.read(UVCControlID::gain), std::nullopt);
    EXPECT_EQ(rig.read(UVCControlID::gain), 0);
  }
  {
    Rig rig;  // held for good
    rig.camera->holdInterface(0);
    EXPECT_EQ(rig.read(UVCControlID::gain), std::nullopt);
    EXPECT_FALSE(rig.controller->setValue(5, UVCControlID::gain));
    EXPECT_EQ(rig.controller->panTiltRanges(), std::nullopt);
    // While the open keeps failing, no request reaches the camera.
    EXPECT_TRUE(rig.camera->requests().empty());
    rig.camera->releaseInterface(0);
    // A failed open is not remembered: once the interface is released, the next call opens it.
    EXPECT_TRUE(rig.controller->setValue(5, UVCControlID::gain));
  }
  {
    // While the first controller has the interface open, the second one's open fails. Once the
    // first is destroyed, the second opens it on its next read.
    Rig rig;  // a second controller of the same camera while the first holds the interface
    ASSERT_TRUE(rig.read(UVCControlID::gain));
    auto second = UVCController::controller(rig.host, rig.camera->captureUniqueID(), "");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->readValue(usb::uvc::kGetCur, row(UVCControlID::gain)), std::nullopt);
    rig.controller.reset();
    EXPECT_EQ(second->readValue(usb::uvc::kGetCur, row(UVCControlID::gain)), 0);
  }
}

TEST(UVCControllerInterface, UnpluggedCameraFailsEveryRequest) {
  Rig rig;
  ASSERT_TRUE(rig.read(UVCControlID::brightness));
  // The interface is already open when the camera goes, so every call below fails on the request
  // itself, not on the open.
  rig.host.unplug(rig.camera);
  EXPECT_EQ(rig.read(UVCControlID::brightness), std::nullopt);
  EXPECT_FALSE(rig.controller->setValue(1, UVCControlID::brightness));
  EXPECT_EQ(rig.controller->currentPanTilt(), std::nullopt);
  EXPECT_FALSE(rig.controller->setPanTilt(0, 0));
  EXPECT_EQ(rig.controller->panTiltRanges(), std::nullopt);
  rig.controller.reset();  // closing a gone device is harmless
}

}  // namespace
}  // namespace orvella
