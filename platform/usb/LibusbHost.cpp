/*
 * Implements the USB host over libusb. `devices` lists each device libusb reports as a
 * DeviceService carrying vendor, product, location and product-name properties.
 * `createDeviceClient` and `createInterfaceClient` accept only services made here, and return
 * clients that read descriptors, list interfaces, and claim an interface for control transfers.
 * Every service and client holds a DeviceRef, which keeps both the libusb device and the shared
 * libusb context alive, so the context exits only after the last of them is gone.
 */
#include "platform/usb/LibusbHost.h"

#include <libusb.h>

#include <array>
#include <fstream>
#include <string>

#include "platform/usb/LibusbConfiguration.h"
#include "platform/usb/UsbLocation.h"

namespace orvella::usb {

// Shared by the host and every DeviceRef; libusb_exit runs when the last owner releases it.
struct LibusbHost::Context {
  libusb_context* context = nullptr;
  ~Context() {
    if (context) libusb_exit(context);
  }
};

namespace {

using ContextRef = std::shared_ptr<LibusbHost::Context>;
constexpr unsigned kControlTimeoutMs = 1000;

// Both "not found" and "not supported" become unsupported, and codes without a case become a
// generic error.
UsbStatus statusOf(int error) {
  switch (error) {
    case LIBUSB_SUCCESS: return UsbStatus::success;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::noDevice;
    case LIBUSB_ERROR_BUSY: return UsbStatus::exclusiveAccess;
    case LIBUSB_ERROR_PIPE: return UsbStatus::pipeStalled;
    case LIBUSB_ERROR_ACCESS: return UsbStatus::notPermitted;
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::timeout;
    case LIBUSB_ERROR_NOT_FOUND: return UsbStatus::unsupported;
    case LIBUSB_ERROR_NOT_SUPPORTED: return UsbStatus::unsupported;
    case LIBUSB_ERROR_INVALID_PARAM: return UsbStatus::badArgument;
    default: return UsbStatus::error;
  }
}

// A reference on a libusb device, with the context it belongs to.
class DeviceRef {
 public:
  // Takes its own reference on the device, so the device outlives the libusb list it came from.
  DeviceRef(ContextRef context, libusb_device* device) : context_(std::move(context)), device_(libusb_ref_device(device)) {}
  // Copying takes a further reference, matched by the unref in the destructor.
  DeviceRef(const DeviceRef& other) : DeviceRef(other.context_, other.device_) {}
  DeviceRef& operator=(const DeviceRef&) = delete;
  // The destructor body unrefs the device before the members are destroyed, so the context is
  // released only afterwards.
  ~DeviceRef() { libusb_unref_device(device_); }
  libusb_device* get() const { return device_; }

 private:
  ContextRef context_;
  libusb_device* device_;
};

std::string productNameFromSysfs(std::uint8_t bus, const std::uint8_t* ports, int count) {
  if (count <= 0) return {};
  // The path is built from the bus, then the ports joined by dots, e.g. bus 1 with ports 2 and 3
  // reads /sys/bus/usb/devices/1-2.3/product. A missing file leaves the name empty.
  std::string path = "/sys/bus/usb/devices/" + std::to_string(bus) + "-";
  for (int i = 0; i < count; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
  std::ifstream file(path + "/product");
  std::string name;
  std::getline(file, name);
  return name;
}

std::string productNameFromDevice(libusb_device* device, std::uint8_t index) {
  // Index 0 means the device has no product string.
  if (index == 0) return {};
  libusb_device_handle* handle = nullptr;
  // If the device cannot be opened, e.g. for lack of permission, the name stays empty.
  if (libusb_open(device, &handle) != LIBUSB_SUCCESS) return {};
  std::array<unsigned char, 256> text{};
  int n = libusb_get_string_descriptor_ascii(handle, index, text.data(), static_cast<int>(text.size()));
  libusb_close(handle);
  // Only a positive count is taken as text; a libusb error gives an empty name.
  return n > 0 ? std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n)) : std::string();
}

class DeviceService : public UsbService {
 public:
  explicit DeviceService(DeviceRef device) : device_(std::move(device)) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device_.get(), &descriptor) == LIBUSB_SUCCESS) {
      properties_.emplace_back("idVendor", std::int64_t{descriptor.idVendor});
      properties_.emplace_back("idProduct", std::int64_t{descriptor.idProduct});
    }
    std::array<std::uint8_t, 7> ports{};
    const std::uint8_t bus = libusb_get_bus_number(device_.get());
    int count = libusb_get_port_numbers(device_.get(), ports.data(), static_cast<int>(ports.size()));
    // An error from libusb_get_port_numbers counts as no ports, so the location is built from the
    // bus and an empty port list.
    if (count < 0) count = 0;
    properties_.emplace_back(
        "locationID", std::int64_t{usbLocationID(bus, std::span(ports.data(), static_cast<std::size_t>(count)))});
    std::string name = productNameFromSysfs(bus, ports.data(), count);
    // The sysfs name wins; the device itself is asked only when sysfs has none, since that means
    // opening it.
    if (name.empty()) name = productNameFromDevice(device_.get(), descriptor.iProduct);
    // When neither source gives a name, the property is left out.
    if (!name.empty()) properties_.emplace_back("USB Product Name", name);
  }

  std::optional<RegistryValue> property(std::string_view key) const override {
    for (const auto& [k, v] : properties_) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
  const DeviceRef& device() const { return device_; }

 private:
  DeviceRef device_;
  std::vector<std::pair<std::string, RegistryValue>> properties_;
};

class InterfaceService : public UsbService {
 public:
  // The descriptor fields are copied here because the descriptor belongs to a configuration that
  // the caller frees afterwards.
  InterfaceService(DeviceRef device, const libusb_interface_descriptor& d)
      : device_(std::move(device)),
        number_(d.bInterfaceNumber),
        class_(d.bInterfaceClass),
        subclass_(d.bInterfaceSubClass),
        protocol_(d.bInterfaceProtocol),
        alternate_(d.bAlternateSetting) {}

  std::optional<RegistryValue> property(std::string_view key) const override {
    if (key == "bInterfaceNumber") return std::int64_t{number_};
    if (key == "bInterfaceClass") return std::int64_t{class_};
    if (key == "bInterfaceSubClass") return std::int64_t{subclass_};
    if (key == "bInterfaceProtocol") return std::int64_t{protocol_};
    if (key == "bAlternateSetting") return std::int64_t{alternate_};
    return std::nullopt;
  }
  const DeviceRef& device() const { return device_; }
  std::uint8_t number() const { return number_; }

 private:
  DeviceRef device_;
  std::uint8_t number_, class_, subclass_, protocol_, alternate_;
};

bool matches(std::uint16_t wanted, std::uint8_t value) {
  // kDontCare matches any value.
  return wanted == UsbInterfaceRequest::kDontCare || wanted == value;
}

class DeviceClient : public UsbDeviceClient {
 public:
  explicit DeviceClient(DeviceRef device) : device_(std::move(device)) {}

  UsbStatus configurationDescriptor(std::uint8_t index, std::vector<std::uint8_t>& bytes) override {
    libusb_config_descriptor* config = nullptr;
    int r = libusb_get_config_descriptor(device_.get(), index, &config);
    if (r != LIBUSB_SUCCESS) return statusOf(r);
    // The descriptor libusb allocates is rebuilt into bytes and freed before returning.
    bytes = libusbConfigurationBytes(*config);
    libusb_free_config_descriptor(config);
    return UsbStatus::success;
  }

  // The interfaces of the active configuration, in their alternate setting 0.
  UsbStatus interfaces(const UsbInterfaceRequest& request, std::vector<UsbServiceRef>& interfaces) override {
    // Cleared first, so a failure leaves an empty list.
    interfaces.clear();
    libusb_config_descriptor* config = nullptr;
    int r = libusb_get_active_config_descriptor(device_.get(), &config);
    if (r != LIBUSB_SUCCESS) return statusOf(r);
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& interface = config->interface[i];
      if (interface.num_altsetting < 1) continue;
      // Only alternate setting 0 is examined, so a request naming another alternate setting
      // matches nothing.
      const libusb_interface_descriptor& d = interface.altsetting[0];
      if (matches(request.bInterfaceClass, d.bInterfaceClass) &&
          matches(request.bInterfaceSubClass, d.bInterfaceSubClass) &&
          matches(request.bInterfaceProtocol, d.bInterfaceProtocol) &&
          matches(request.bAlternateSetting, d.bAlternateSetting)) {
        interfaces.push_back(std::make_shared<InterfaceService>(device_, d));
      }
    }
    libusb_free_config_descriptor(config);
    return UsbStatus::success;
  }

 private:
  DeviceRef device_;
};

class InterfaceClient : public UsbInterfaceClient {
 public:
  InterfaceClient(DeviceRef device, std::uint8_t number) : device_(std::move(device)), number_(number) {}
  // Releases the interface on destruction; the notOpen result for a client that was never opened
  // is ignored.
  ~InterfaceClient() override { close(); }

  UsbStatus open() override {
    // Opening again while already open does nothing.
    if (handle_) return UsbStatus::success;
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(device_.get(), &handle);
    if (r != LIBUSB_SUCCESS) return statusOf(r);
    // No kernel driver is detached: a claimed interface stays with its owner.
    r = libusb_claim_interface(handle, number_);
    if (r != LIBUSB_SUCCESS) {
      // On a failed claim, e.g. busy because another program or driver holds the interface, the
      // handle is closed so nothing stays open.
      libusb_close(handle);
      return statusOf(r);
    }
    handle_ = handle;
    return UsbStatus::success;
  }

  UsbStatus close() override {
    if (!handle_) return UsbStatus::notOpen;
    libusb_release_interface(handle_, number_);
    libusb_close(handle_);
    handle_ = nullptr;
    return UsbStatus::success;
  }

  UsbStatus controlRequest(UsbDeviceRequest& request) override {
    // Reset first, so a failed or refused transfer reports zero bytes.
    request.bytesTransferred = 0;
    if (!handle_) return UsbStatus::notOpen;
    int n = libusb_control_transfer(handle_, request.bmRequestType, request.bRequest, request.wValue, request.wIndex,
                                    request.data.data(), request.wLength(), kControlTimeoutMs);
    // A negative result is a libusb error; a transfer exceeding kControlTimeoutMs becomes timeout.
    if (n < 0) return statusOf(n);
    request.bytesTransferred = static_cast<std::size_t>(n);
    return UsbStatus::success;
  }

 private:
  DeviceRef device_;
  std::uint8_t number_;
  libusb_device_handle* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<LibusbHost> LibusbHost::create() {
  auto context = std::make_shared<Context>();
  if (libusb_init(&context->context) != LIBUSB_SUCCESS) {
    // On failure the pointer is cleared, so ~Context does not call libusb_exit for a context that
    // never initialized; the caller gets nullptr.
    context->context = nullptr;
    return nullptr;
  }
  return std::unique_ptr<LibusbHost>(new LibusbHost(std::move(context)));
}

LibusbHost::LibusbHost(std::shared_ptr<Context> context) : context_(std::move(context)) {}

UsbStatus LibusbHost::devices(std::vector<UsbServiceRef>& devices) {
  devices.clear();
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context_->context, &list);
  if (count < 0) return statusOf(static_cast<int>(count));
  // Each DeviceService takes its own device reference, so freeing the list with unref below leaves
  // the listed devices valid.
  for (ssize_t i = 0; i < count; ++i) devices.push_back(std::make_shared<DeviceService>(DeviceRef(context_, list[i])));
  libusb_free_device_list(list, 1);
  return UsbStatus::success;
}

UsbStatus LibusbHost::createDeviceClient(const UsbServiceRef& device, std::unique_ptr<UsbDeviceClient>& client) {
  // A service from another host, or an interface service, fails the cast and is a badArgument.
  auto* service = dynamic_cast<const DeviceService*>(device.get());
  if (!service) return UsbStatus::badArgument;
  client = std::make_unique<DeviceClient>(service->device());
  return UsbStatus::success;
}

UsbStatus LibusbHost::createInterfaceClient(const UsbServiceRef& interface,
                                            std::unique_ptr<UsbInterfaceClient>& client) {
  auto* service = dynamic_cast<const InterfaceService*>(interface.get());
  if (!service) return UsbStatus::badArgument;
  client = std::make_unique<InterfaceClient>(service->device(), service->number());
  return UsbStatus::success;
}

}  // namespace orvella::usb
