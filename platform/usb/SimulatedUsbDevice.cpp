/*
 * Implements the simulated device. The constructor parses the alternate-0 interfaces once from the
 * configuration bytes. Every other member reads or changes the connected flag, the configuration
 * status, per-interface state or the request log under mutex_. openInterface and closeInterface
 * allow one open per interface at a time and model another application's hold. controlRequest logs
 * each request and takes the device's reply from the virtual answer(), which stalls in this base
 * class.
 */
#include "platform/usb/SimulatedUsbDevice.h"

#include <algorithm>

namespace orvella::usb {
namespace {

constexpr std::uint8_t kInterfaceDescriptor = 0x04;

// The alternate-0 interface descriptors of a configuration; stops at the first malformed one.
std::vector<SimulatedUsbDevice::Interface> interfacesOf(const std::vector<std::uint8_t>& d) {
  std::vector<SimulatedUsbDevice::Interface> result;
  std::size_t at = 0;
  // Needs two bytes left, a bLength of at least 2 so that `at` always advances (a zero length
  // would loop forever), and a bLength that fits the remaining bytes. Because of that last check,
  // `at` never passes d.size() and the unsigned subtraction cannot wrap.
  while (d.size() - at >= 2 && d[at] >= 2 && d[at] <= d.size() - at) {
    // Offset 3 is bAlternateSetting, so only alternate 0 is kept. Offsets 2, 5, 6 and 7 give
    // number, class, subclass and protocol. An interface descriptor shorter than 9 bytes is
    // skipped rather than ending the walk.
    if (d[at + 1] == kInterfaceDescriptor && d[at] >= 9 && d[at + 3] == 0) {
      result.push_back({d[at + 2], d[at + 5], d[at + 6], d[at + 7]});
    }
    at += d[at];
  }
  return result;
}

}  // namespace

// interfaces_ is parsed from the moved-in configuration_ member, which depends on configuration_
// being declared before interfaces_.
SimulatedUsbDevice::SimulatedUsbDevice(Properties properties, std::vector<std::uint8_t> configuration)
    : properties_(std::move(properties)),
      configuration_(std::move(configuration)),
      interfaces_(interfacesOf(configuration_)) {}

std::optional<RegistryValue> SimulatedUsbDevice::property(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = properties_.find(key);
  if (it == properties_.end()) return std::nullopt;
  return it->second;
}

std::vector<SimulatedUsbDevice::Interface> SimulatedUsbDevice::interfaces() const {
  return interfaces_;  // immutable after construction
}

void SimulatedUsbDevice::unplug() {
  std::lock_guard lock(mutex_);
  connected_ = false;
  // Every interface is marked closed, but the opens counts and any hold are kept.
  for (auto& [number, state] : interfaceStates_) state.open = false;
}

bool SimulatedUsbDevice::isConnected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

void SimulatedUsbDevice::holdInterface(std::uint8_t number, int refusals) {
  std::lock_guard lock(mutex_);
  // operator[] creates state for any number, even one outside the configuration; openInterface
  // checks interfaces_ before it looks at this state.
  interfaceStates_[number].heldElsewhere = refusals;
}

void SimulatedUsbDevice::releaseInterface(std::uint8_t number) {
  std::lock_guard lock(mutex_);
  interfaceStates_[number].heldElsewhere = 0;
}

void SimulatedUsbDevice::setConfigurationStatus(UsbStatus status) {
  std::lock_guard lock(mutex_);
  configurationStatus_ = status;
}

std::vector<SimulatedUsbDevice::RecordedRequest> SimulatedUsbDevice::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SimulatedUsbDevice::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

int SimulatedUsbDevice::openCount(std::uint8_t number) const {
  std::lock_guard lock(mutex_);
  auto it = interfaceStates_.find(number);
  // An interface that was never opened or held reports 0.
  return it == interfaceStates_.end() ? 0 : it->second.opens;
}

bool SimulatedUsbDevice::isInterfaceOpen(std::uint8_t number) const {
  std::lock_guard lock(mutex_);
  auto it = interfaceStates_.find(number);
  return it != interfaceStates_.end() && it->second.open;
}

UsbStatus SimulatedUsbDevice::readConfiguration(std::uint8_t index, std::vector<std::uint8_t>& bytes) const {
  std::lock_guard lock(mutex_);
  // The checks run in order: a disconnected device wins over an injected status, and an injected
  // status wins over the index check.
  if (!connected_) return UsbStatus::noDevice;
  if (!succeeded(configurationStatus_)) return configurationStatus_;
  if (index != 0) return UsbStatus::unsupported;  // one configuration
  bytes = configuration_;
  return UsbStatus::success;
}

UsbStatus SimulatedUsbDevice::openInterface(std::uint8_t number) {
  std::lock_guard lock(mutex_);
  if (!connected_) return UsbStatus::noDevice;
  bool exists = std::any_of(interfaces_.begin(), interfaces_.end(),
                            [number](const Interface& i) { return i.number == number; });
  if (!exists) return UsbStatus::unsupported;
  // Creates the interface's state on its first open.
  InterfaceState& state = interfaceStates_[number];
  if (state.heldElsewhere != 0) {
    // A positive count runs down: holdInterface(n, 2) refuses two opens and lets the third
    // succeed. A negative count never changes. Refusals do not add to opens.
    if (state.heldElsewhere > 0) --state.heldElsewhere;
    return UsbStatus::exclusiveAccess;
  }
  if (state.open) return UsbStatus::exclusiveAccess;  // another client of this host has it
  state.open = true;
  ++state.opens;
  return UsbStatus::success;
}

UsbStatus SimulatedUsbDevice::closeInterface(std::uint8_t number) {
  std::lock_guard lock(mutex_);
  if (!connected_) return UsbStatus::noDevice;
  auto it = interfaceStates_.find(number);
  // Closing an interface that is unknown or already closed gives notOpen.
  if (it == interfaceStates_.end() || !it->second.open) return UsbStatus::notOpen;
  it->second.open = false;
  return UsbStatus::success;
}

UsbStatus SimulatedUsbDevice::controlRequest(UsbDeviceRequest& request) {
  std::lock_guard lock(mutex_);
  if (!connected_) return UsbStatus::noDevice;
  // Records the length the request asked for. Data going to the device is copied before answer()
  // can touch it.
  RecordedRequest record{request.bmRequestType, request.bRequest, request.wValue, request.wIndex,
                         request.wLength(), {}, UsbStatus::success};
  if (!request.isDeviceToHost()) record.data.assign(request.data.begin(), request.data.end());
  // answer() has to set this itself; a device-to-host success that sets nothing is recorded with
  // empty data.
  request.bytesTransferred = 0;
  record.status = answer(request);
  if (request.isDeviceToHost() && succeeded(record.status)) {
    // Clamped to the buffer. For example, an answer that claims 10 bytes with 4 bytes of data
    // records 4.
    request.bytesTransferred = std::min(request.bytesTransferred, request.data.size());
    record.data.assign(request.data.begin(), request.data.begin() + request.bytesTransferred);
  }
  requests_.push_back(std::move(record));
  // Failed requests are logged too, with their status.
  return requests_.back().status;
}

// The base device stalls every request.
UsbStatus SimulatedUsbDevice::answer(UsbDeviceRequest&) { return UsbStatus::pipeStalled; }

}  // namespace orvella::usb
