/*
 * Implements the simulated host with four types local to this file. DeviceService and
 * InterfaceService are the entries handed out by devices() and DeviceClient::interfaces().
 * DeviceClient and InterfaceClient forward their calls to the SimulatedUsbDevice they share. A
 * caller lists the devices, makes a device client, asks it for interfaces, then makes an interface
 * client and opens it before sending control requests. The create methods accept only this file's
 * service types.
 */
#include "platform/usb/SimulatedUsbHost.h"

#include <algorithm>

#include "platform/usb/SimulatedUvcCamera.h"
#include "platform/usb/UvcDescriptorBuilder.h"

namespace orvella::usb {
namespace {

// Properties come straight from the device; device() lets createDeviceClient reach the device
// behind the entry.
class DeviceService : public UsbService {
 public:
  explicit DeviceService(std::shared_ptr<SimulatedUsbDevice> device) : device_(std::move(device)) {}
  std::optional<RegistryValue> property(std::string_view key) const override { return device_->property(key); }
  const std::shared_ptr<SimulatedUsbDevice>& device() const { return device_; }

 private:
  std::shared_ptr<SimulatedUsbDevice> device_;
};

class InterfaceService : public UsbService {
 public:
  InterfaceService(std::shared_ptr<SimulatedUsbDevice> device, SimulatedUsbDevice::Interface interface)
      : device_(std::move(device)), interface_(interface) {}

  // Answers only these five keys, taken from the parsed interface. The alternate setting is always
  // 0 because only alternate-0 interfaces are parsed.
  std::optional<RegistryValue> property(std::string_view key) const override {
    if (key == "bInterfaceNumber") return std::int64_t{interface_.number};
    if (key == "bInterfaceClass") return std::int64_t{interface_.interfaceClass};
    if (key == "bInterfaceSubClass") return std::int64_t{interface_.subclass};
    if (key == "bInterfaceProtocol") return std::int64_t{interface_.protocol};
    if (key == "bAlternateSetting") return std::int64_t{0};
    return std::nullopt;
  }
  const std::shared_ptr<SimulatedUsbDevice>& device() const { return device_; }
  std::uint8_t number() const { return interface_.number; }

 private:
  std::shared_ptr<SimulatedUsbDevice> device_;
  SimulatedUsbDevice::Interface interface_;
};

// A field matches when the request leaves it as kDontCare or names exactly this value.
bool matches(std::uint16_t wanted, std::uint8_t value) {
  return wanted == UsbInterfaceRequest::kDontCare || wanted == value;
}

class DeviceClient : public UsbDeviceClient {
 public:
  explicit DeviceClient(std::shared_ptr<SimulatedUsbDevice> device) : device_(std::move(device)) {}

  UsbStatus configurationDescriptor(std::uint8_t index, std::vector<std::uint8_t>& bytes) override {
    return device_->readConfiguration(index, bytes);
  }

  UsbStatus interfaces(const UsbInterfaceRequest& request, std::vector<UsbServiceRef>& interfaces) override {
    if (!device_->isConnected()) return UsbStatus::noDevice;
    interfaces.clear();
    // Asking for any specific alternate other than 0 yields an empty list with success.
    if (!matches(request.bAlternateSetting, 0)) return UsbStatus::success;  // alternate 0 is current
    for (const auto& i : device_->interfaces()) {
      if (matches(request.bInterfaceClass, i.interfaceClass) && matches(request.bInterfaceSubClass, i.subclass) &&
          matches(request.bInterfaceProtocol, i.protocol)) {
        // Each call makes new InterfaceService objects, each sharing the same device.
        interfaces.push_back(std::make_shared<InterfaceService>(device_, i));
      }
    }
    return UsbStatus::success;
  }

 private:
  std::shared_ptr<SimulatedUsbDevice> device_;
};

class InterfaceClient : public UsbInterfaceClient {
 public:
  InterfaceClient(std::shared_ptr<SimulatedUsbDevice> device, std::uint8_t number)
      : device_(std::move(device)), number_(number) {}
  // Closes only an interface this client opened, so dropping an open client frees the interface
  // for the next open.
  ~InterfaceClient() override {
    if (open_) device_->closeInterface(number_);
  }

  UsbStatus open() override {
    // A second open succeeds without opening again, so openCount goes up once.
    if (open_) return UsbStatus::success;
    UsbStatus status = device_->openInterface(number_);
    // Only a successful open marks the client open; exclusiveAccess or noDevice leaves it closed
    // and free to try again.
    open_ = succeeded(status);
    return status;
  }

  UsbStatus close() override {
    if (!open_) return UsbStatus::notOpen;
    // Cleared before the device call, so even when the device has gone (noDevice) the client
    // counts as closed and its destructor does not close again.
    open_ = false;
    return device_->closeInterface(number_);
  }

  UsbStatus controlRequest(UsbDeviceRequest& request) override {
    // noDevice is reported ahead of notOpen.
    if (!device_->isConnected()) return UsbStatus::noDevice;
    if (!open_) return UsbStatus::notOpen;
    return device_->controlRequest(request);
  }

 private:
  std::shared_ptr<SimulatedUsbDevice> device_;
  std::uint8_t number_;
  bool open_ = false;
};

// A device whose only interface has class kHidClass, so a filter on any other class finds no
// interface on it. The builder here only emits the descriptors; the raw 9 bytes are its HID
// descriptor.
std::shared_ptr<SimulatedUsbDevice> keyboard() {
  constexpr std::uint8_t kHidClass = 0x03;
  UvcDescriptorBuilder b(1);
  b.interface(0, 0, kHidClass, 1, 1, 1)
      .raw({9, 0x21, 0x11, 0x01, 0, 1, 0x22, 63, 0})  // HID descriptor
      .endpoint(0x81, 0x03, 8, 10);
  return std::make_shared<SimulatedUsbDevice>(
      SimulatedUsbDevice::Properties{{"idVendor", std::int64_t{0x413c}},
                                     {"idProduct", std::int64_t{0x2113}},
                                     {"locationID", std::int64_t{0x14100000}},
                                     {"USB Product Name", std::string("USB Keyboard")}},
      b.bytes());
}

}  // namespace

std::unique_ptr<SimulatedUsbHost> SimulatedUsbHost::withStandardDevices() {
  // The keyboard is plugged first, so devices() lists it ahead of the camera.
  auto host = std::make_unique<SimulatedUsbHost>();
  host->plug(keyboard());
  host->plug(std::make_shared<SimulatedUvcCamera>(SimulatedUvcCamera::Config{}));
  return host;
}

void SimulatedUsbHost::plug(std::shared_ptr<SimulatedUsbDevice> device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}

// The device is marked gone first, through its own mutex; clients that still hold it then get
// noDevice whether or not the list has been updated yet.
void SimulatedUsbHost::unplug(const std::shared_ptr<SimulatedUsbDevice>& device) {
  device->unplug();
  std::lock_guard lock(mutex_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

void SimulatedUsbHost::setEnumerationStatus(UsbStatus status) {
  std::lock_guard lock(mutex_);
  enumerationStatus_ = status;
}

std::vector<std::shared_ptr<SimulatedUsbDevice>> SimulatedUsbHost::pluggedDevices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

UsbStatus SimulatedUsbHost::devices(std::vector<UsbServiceRef>& devices) {
  std::lock_guard lock(mutex_);
  devices.clear();
  // The list is cleared first, so a failed enumeration always returns it empty.
  if (!succeeded(enumerationStatus_)) return enumerationStatus_;
  // A new DeviceService is made for each device on every call, in plug-in order.
  for (const auto& d : devices_) devices.push_back(std::make_shared<DeviceService>(d));
  return UsbStatus::success;
}

UsbStatus SimulatedUsbHost::createDeviceClient(const UsbServiceRef& device, std::unique_ptr<UsbDeviceClient>& client) {
  // A service from another host type, or an InterfaceService, fails the cast and gives
  // badArgument.
  auto* service = dynamic_cast<const DeviceService*>(device.get());
  if (!service) return UsbStatus::badArgument;
  if (!service->device()->isConnected()) return UsbStatus::noDevice;
  client = std::make_unique<DeviceClient>(service->device());
  return UsbStatus::success;
}

UsbStatus SimulatedUsbHost::createInterfaceClient(const UsbServiceRef& interface,
                                                  std::unique_ptr<UsbInterfaceClient>& client) {
  auto* service = dynamic_cast<const InterfaceService*>(interface.get());
  if (!service) return UsbStatus::badArgument;
  // An interface listed before the unplug is refused here; only a client made earlier goes on to
  // reach the device, where its calls fail.
  if (!service->device()->isConnected()) return UsbStatus::noDevice;
  client = std::make_unique<InterfaceClient>(service->device(), service->number());
  return UsbStatus::success;
}

}  // namespace orvella::usb
