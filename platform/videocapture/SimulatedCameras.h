#pragma once
// The simulated cameras of a capture system, plugged and unplugged on demand. A simulated USB
// webcam has two sides, as a real one does: its capture device (a SimulatedCamera whose unique ID
// carries the USB location, vendor and product IDs, named by its USB product name) and its USB
// device (a SimulatedUvcCamera on the simulated USB host) that the hardware controls talk to.
// Plugging and unplugging reports to the capture system's observers.
//
// The process's set (standard()) is the standard simulated USB host's webcam.
//
// Threads: any. `mutex_` guards the list; reports are made without it.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/usb/SimulatedUsbHost.h"
#include "platform/usb/SimulatedUvcCamera.h"
#include "platform/videocapture/SimulatedCamera.h"
#include "platform/videocapture/VideoCaptureProvider.h"

namespace orvella {

class SimulatedCameras final : public VideoCaptureProvider {
 public:
  explicit SimulatedCameras(std::shared_ptr<usb::SimulatedUsbHost> usbHost = nullptr);
  static std::shared_ptr<SimulatedCameras> standard();

  const std::shared_ptr<usb::SimulatedUsbHost>& usbHost() const { return usbHost_; }

  // A USB webcam: `camera`'s unique ID and name are taken from the USB side.
  std::shared_ptr<SimulatedCamera> plugWebcam(usb::SimulatedUvcCamera::Config uvc = {}, SimulatedCamera::Config camera = {});
  // A camera without a USB side (a built-in one).
  std::shared_ptr<SimulatedCamera> plug(SimulatedCamera::Config camera);
  // Both sides go away; the camera's streams end.
  void unplug(const std::shared_ptr<SimulatedCamera>& camera);
  // An unplugged camera comes back, listed last: the same capture device, and for a webcam a new
  // USB device with the same configuration (it starts from its own defaults, as after a replug).
  void plugBack(const std::shared_ptr<SimulatedCamera>& camera);
  // The webcam's USB device while it is plugged in.
  std::shared_ptr<usb::SimulatedUvcCamera> usbCamera(const std::shared_ptr<SimulatedCamera>& camera) const;

  std::vector<std::shared_ptr<VideoCaptureDeviceSource>> devices() override;

 private:
  struct Entry {
    std::shared_ptr<SimulatedCamera> camera;
    std::optional<usb::SimulatedUvcCamera::Config> uvcConfig;
    std::shared_ptr<usb::SimulatedUvcCamera> uvc;
    bool plugged = true;
  };
  std::shared_ptr<SimulatedCamera> add(Entry entry);

  const std::shared_ptr<usb::SimulatedUsbHost> usbHost_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace orvella
