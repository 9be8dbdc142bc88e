#pragma once
// Tests of the Camera tab's cards: the camera manager on simulated cameras (with their simulated
// USB sides), the in-process camera extension and the fake system-extension manager, all on the
// deterministic loop; the cards' open flags in a settings store of the test's own; the Option key
// from a simulated desktop.
#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "app/shell/ModifierKeys.h"
#include "app/video/CameraManagerTestFixture.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/desktop/SimulatedDesktop.h"

namespace orvella {

class CameraPanelTest : public CameraManagerTest {
 protected:
  using Control = usb::SimulatedUvcCamera::Control;

  void SetUp() override {
    CameraManagerTest::SetUp();
    DefaultsStore::setStandard(cardFlags);
  }
  void TearDown() override {
    CameraManagerTest::TearDown();
    DefaultsStore::setStandard(std::make_shared<MemoryDefaults>());
  }

  // Starts the manager with one USB webcam having `controls`.
  void startWithWebcam(std::vector<Control> controls = usb::SimulatedUvcCamera::standardControls()) {
    usb::SimulatedUvcCamera::Config uvc;
    uvc.name = "Desk Cam";
    uvc.locationID = 0x14100000;
    uvc.controls = std::move(controls);
    SimulatedCamera::Config camera;
    camera.sizes = {{1280, 720}};
    camera.frameRate = 4;
    webcam = cameras->plugWebcam(uvc, camera);
    start();
  }
  std::shared_ptr<usb::SimulatedUvcCamera> usbSide() { return cameras->usbCamera(webcam); }

  // The standard webcam's controls less those of `gone`, with `changed` replacing a control of the
  // same unit and selector.
  static std::vector<Control> standardControlsWith(std::initializer_list<std::pair<usb::UvcEntity, int>> gone,
                                                   std::vector<Control> changed = {}) {
    std::vector<Control> controls = usb::SimulatedUvcCamera::standardControls();
    std::erase_if(controls, [&](const Control& c) {
      const auto same = [&](const auto& other) { return c.entity == other.first && c.selector == other.second; };
      return std::any_of(gone.begin(), gone.end(), same) ||
             std::any_of(changed.begin(), changed.end(),
                         [&](const Control& n) { return n.entity == c.entity && n.selector == c.selector; });
    });
    controls.insert(controls.end(), changed.begin(), changed.end());
    return controls;
  }

  // Lays the widget out at the panel's column width and shows it.
  static void place(QWidget& widget) {
    widget.resize(352, 900);
    widget.show();
  }
  // A widget is shown when it and every ancestor up to `root` are visible.
  static bool shown(const QWidget* w, const QWidget* root) { return w && w->isVisibleTo(root); }

  void holdOption(bool held) {
    desktop->postLocalEvent({desktop::EventType::flagsChanged, held ? desktop::Modifiers::option : 0});
  }

  std::shared_ptr<MemoryDefaults> cardFlags = std::make_shared<MemoryDefaults>();
  std::shared_ptr<desktop::SimulatedDesktop> desktop = std::make_shared<desktop::SimulatedDesktop>();
  ModifierKeys modifiers{*desktop};
  std::shared_ptr<SimulatedCamera> webcam;
};

// Selectors of the simulated webcam's controls, by unit.
namespace uvcSelector {
inline constexpr int backlight = 0x01, brightness = 0x02, gain = 0x04, powerLine = 0x05;
inline constexpr int whiteBalanceTemperature = 0x0A, whiteBalanceAuto = 0x0B;
inline constexpr int exposureMode = 0x02, exposureTime = 0x04, focus = 0x06, focusAuto = 0x08, zoom = 0x0B,
                     panTilt = 0x0D;
}  // namespace uvcSelector

}  // namespace orvella
