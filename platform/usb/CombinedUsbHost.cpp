/*
 * Presents several USB hosts as one. Each device it lists is wrapped with the host it came from,
 * and so is each interface listed through a device client it creates. Later client requests are
 * therefore sent back to that host, and entries not wrapped this way are refused with badArgument.
 */
#include "platform/usb/CombinedUsbHost.h"

namespace orvella::usb {
namespace {

// A device or interface entry of one of the hosts, with that host.
class MemberService : public UsbService {
 public:
  MemberService(std::shared_ptr<UsbHost> host, UsbServiceRef entry) : host_(std::move(host)), entry_(std::move(entry)) {}
  // Properties are read from the wrapped entry unchanged.
  std::optional<RegistryValue> property(std::string_view key) const override { return entry_->property(key); }
  const std::shared_ptr<UsbHost>& host() const { return host_; }
  const UsbServiceRef& entry() const { return entry_; }

 private:
  std::shared_ptr<UsbHost> host_;
  UsbServiceRef entry_;
};

class MemberDeviceClient : public UsbDeviceClient {
 public:
  MemberDeviceClient(std::shared_ptr<UsbHost> host, std::unique_ptr<UsbDeviceClient> client)
      : host_(std::move(host)), client_(std::move(client)) {}

  UsbStatus configurationDescriptor(std::uint8_t index, std::vector<std::uint8_t>& bytes) override {
    return client_->configurationDescriptor(index, bytes);
  }
  UsbStatus interfaces(const UsbInterfaceRequest& request, std::vector<UsbServiceRef>& interfaces) override {
    const UsbStatus status = client_->interfaces(request, interfaces);
    // Wraps whatever entries the inner client returned, even when its status is a failure, so they
    // route to the same host.
    for (auto& entry : interfaces) entry = std::make_shared<MemberService>(host_, std::move(entry));
    return status;
  }

 private:
  std::shared_ptr<UsbHost> host_;
  std::unique_ptr<UsbDeviceClient> client_;
};

}  // namespace

CombinedUsbHost::CombinedUsbHost(std::vector<std::shared_ptr<UsbHost>> hosts) : hosts_(std::move(hosts)) {}

UsbStatus CombinedUsbHost::devices(std::vector<UsbServiceRef>& devices) {
  devices.clear();
  UsbStatus firstFailure = UsbStatus::success;
  // With no hosts, the empty list counts as success.
  bool listed = hosts_.empty();
  for (const auto& host : hosts_) {
    std::vector<UsbServiceRef> own;
    const UsbStatus status = host->devices(own);
    // A failing host is skipped so the others can still list, and only the first failure is kept.
    if (!succeeded(status)) {
      if (succeeded(firstFailure)) firstFailure = status;
      continue;
    }
    listed = true;
    for (auto& entry : own) devices.push_back(std::make_shared<MemberService>(host, std::move(entry)));
  }
  // For example, if A fails with X and B lists two devices, the result is success with two
  // entries. If both fail with X and then Y, the result is X with an empty list.
  return listed ? UsbStatus::success : firstFailure;
}

UsbStatus CombinedUsbHost::createDeviceClient(const UsbServiceRef& device, std::unique_ptr<UsbDeviceClient>& client) {
  auto* member = dynamic_cast<const MemberService*>(device.get());
  if (!member) return UsbStatus::badArgument;
  std::unique_ptr<UsbDeviceClient> own;
  const UsbStatus status = member->host()->createDeviceClient(member->entry(), own);
  // client is set only when the call succeeds and actually made a client, and otherwise it is left
  // as it was.
  if (succeeded(status) && own) client = std::make_unique<MemberDeviceClient>(member->host(), std::move(own));
  return status;
}

UsbStatus CombinedUsbHost::createInterfaceClient(const UsbServiceRef& interface,
                                                 std::unique_ptr<UsbInterfaceClient>& client) {
  auto* member = dynamic_cast<const MemberService*>(interface.get());
  if (!member) return UsbStatus::badArgument;
  // Interface clients are returned as the host made them, without wrapping.
  return member->host()->createInterfaceClient(member->entry(), client);
}

}  // namespace orvella::usb
