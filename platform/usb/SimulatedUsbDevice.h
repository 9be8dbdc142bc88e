#pragma once
// A USB device of the simulated host: its registry properties, its configuration descriptor bytes
// and its interfaces, plus what a test does to a real device: unplug it, let another application
// hold one of its interfaces, make its descriptor read fail. Every control request that reaches
// the device is recorded as it went over the wire. The base device refuses (stalls) every request;
// SimulatedUvcCamera answers like a webcam.
//
// Threads: every member may be called from any thread; one mutex (mutex_) guards all state,
// including a subclass's, and answer() runs with it held.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/UsbDeviceRequest.h"
#include "platform/usb/UsbService.h"
#include "platform/usb/UsbStatus.h"

namespace orvella::usb {

class SimulatedUsbDevice {
 public:
  using Properties = std::map<std::string, RegistryValue, std::less<>>;

  // One interface of the configuration (its alternate setting 0), as listed in the descriptors.
  struct Interface {
    std::uint8_t number = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t subclass = 0;
    std::uint8_t protocol = 0;
  };

  struct RecordedRequest {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
    std::vector<std::uint8_t> data;  // what was sent, or what the device answered
    UsbStatus status = UsbStatus::success;
  };

  // The interfaces are read from the configuration's interface descriptors.
  SimulatedUsbDevice(Properties properties, std::vector<std::uint8_t> configuration);
  virtual ~SimulatedUsbDevice() = default;
  SimulatedUsbDevice(const SimulatedUsbDevice&) = delete;
  SimulatedUsbDevice& operator=(const SimulatedUsbDevice&) = delete;

  std::optional<RegistryValue> property(std::string_view key) const;
  std::vector<Interface> interfaces() const;

  // --- what happens to the device
  // Gone for good: every later call on it fails with noDevice.
  void unplug();
  bool isConnected() const;
  // Another application opens interface `number` exclusively. It refuses the next `refusals`
  // opens and lets go after them; a negative count holds it until releaseInterface().
  void holdInterface(std::uint8_t number, int refusals = -1);
  void releaseInterface(std::uint8_t number);
  // Reading the configuration descriptor fails with `status` (success restores it).
  void setConfigurationStatus(UsbStatus status);

  // --- what a test observes
  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // Successful opens of interface `number` by clients of the simulated host.
  int openCount(std::uint8_t number) const;
  bool isInterfaceOpen(std::uint8_t number) const;

  // --- the simulated host's side
  UsbStatus readConfiguration(std::uint8_t index, std::vector<std::uint8_t>& bytes) const;
  UsbStatus openInterface(std::uint8_t number);
  UsbStatus closeInterface(std::uint8_t number);
  UsbStatus controlRequest(UsbDeviceRequest& request);

 protected:
  // The device's answer to a request on its default pipe. Called with mutex_ held; a
  // device-to-host answer fills request.data and sets request.bytesTransferred.
  virtual UsbStatus answer(UsbDeviceRequest& request);

  mutable std::mutex mutex_;

 private:
  struct InterfaceState {
    int heldElsewhere = 0;  // opens still refused; negative: until released
    bool open = false;
    int opens = 0;
  };

  Properties properties_;
  std::vector<std::uint8_t> configuration_;
  std::vector<Interface> interfaces_;
  bool connected_ = true;
  UsbStatus configurationStatus_ = UsbStatus::success;
  std::map<std::uint8_t, InterfaceState> interfaceStates_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace orvella::usb
