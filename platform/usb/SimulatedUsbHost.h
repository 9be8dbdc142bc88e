#pragma once
// The USB host without hardware: the devices a test or the default run plugs in, listed in
// plug-in order, with clients that reach them as the system's would. Its services and clients keep
// their device alive; after unplug() they fail with noDevice.
//
// Threads: every member may be called from any thread (one mutex guards the device list).
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/SimulatedUsbDevice.h"
#include "platform/usb/UsbHost.h"

namespace orvella::usb {

class SimulatedUsbHost : public UsbHost {
 public:
  // The default run's devices: the standard simulated webcam (SimulatedUvcCamera with its default
  // configuration) and a USB keyboard that is no camera.
  static std::unique_ptr<SimulatedUsbHost> withStandardDevices();

  void plug(std::shared_ptr<SimulatedUsbDevice> device);
  // The device leaves the list and fails every later call.
  void unplug(const std::shared_ptr<SimulatedUsbDevice>& device);
  // devices() fails with `status` (success restores it).
  void setEnumerationStatus(UsbStatus status);
  std::vector<std::shared_ptr<SimulatedUsbDevice>> pluggedDevices() const;

  UsbStatus devices(std::vector<UsbServiceRef>& devices) override;
  UsbStatus createDeviceClient(const UsbServiceRef& device, std::unique_ptr<UsbDeviceClient>& client) override;
  UsbStatus createInterfaceClient(const UsbServiceRef& interface,
                                  std::unique_ptr<UsbInterfaceClient>& client) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimulatedUsbDevice>> devices_;
  UsbStatus enumerationStatus_ = UsbStatus::success;
};

}  // namespace orvella::usb
