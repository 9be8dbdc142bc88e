/*
 * Holds one process's capture devices by gathering the devices of its providers, in the order the
 * providers were added. It also relays each provider's connect and disconnect events to the
 * observers registered for that event, on each observer's queue. Providers, the USB host and
 * observers sit under one mutex, and provider calls and handlers run outside it. A lazily built
 * process-wide instance is reached through shared() and can be replaced with setShared.
 */
#include "platform/videocapture/VideoCaptureSystem.h"

#include "platform/videocapture/MediaIOCaptureProvider.h"
#include "platform/videocapture/SimulatedCameras.h"

namespace orvella {
namespace {

// Guards only `gShared`; each instance's own state has its own `mutex_`.
std::mutex gSharedMutex;
std::shared_ptr<VideoCaptureSystem> gShared;

}  // namespace

std::shared_ptr<VideoCaptureSystem> VideoCaptureSystem::create() {
  return std::shared_ptr<VideoCaptureSystem>(new VideoCaptureSystem());
}

// The first call builds the system under the lock, so concurrent first calls still create it once.
// The simulated provider is added before the media I/O one, so simulated devices come first in the
// lists.
std::shared_ptr<VideoCaptureSystem> VideoCaptureSystem::shared() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) {
    gShared = create();
    gShared->addProvider(SimulatedCameras::standard());
    gShared->setUsbHost(SimulatedCameras::standard()->usbHost());
    gShared->addProvider(std::make_shared<MediaIOCaptureProvider>(MediaIOSystem::shared()));
  }
  return gShared;
}

// Setting null makes the next shared() build a new default system.
void VideoCaptureSystem::setShared(std::shared_ptr<VideoCaptureSystem> system) {
  std::lock_guard lock(gSharedMutex);
  gShared = std::move(system);
}

void VideoCaptureSystem::addProvider(std::shared_ptr<VideoCaptureProvider> provider) {
  // The handler holds a weak reference, so a provider never keeps the system alive, and events
  // arriving after the system is destroyed are dropped.
  provider->setEventHandler([weak = weak_from_this()](VideoCaptureDeviceEvent event,
                                                      const std::shared_ptr<VideoCaptureDeviceSource>& device) {
    if (auto self = weak.lock()) self->dispatch(event, device);
  });
  std::lock_guard lock(mutex_);
  providers_.push_back(std::move(provider));
}

std::shared_ptr<usb::UsbHost> VideoCaptureSystem::usbHost() {
  std::lock_guard lock(mutex_);
  return usbHost_;
}

void VideoCaptureSystem::setUsbHost(std::shared_ptr<usb::UsbHost> host) {
  std::lock_guard lock(mutex_);
  usbHost_ = std::move(host);
}

std::vector<VideoCaptureDevice> VideoCaptureSystem::devices() {
  // The providers are copied under the lock and queried outside it, so a provider's devices() call
  // never runs while `mutex_` is held.
  std::vector<std::shared_ptr<VideoCaptureProvider>> providers;
  {
    std::lock_guard lock(mutex_);
    providers = providers_;
  }
  std::vector<VideoCaptureDevice> all;
  for (const auto& p : providers) {
    for (auto& d : p->devices()) all.emplace_back(std::move(d));
  }
  return all;
}

std::optional<VideoCaptureDevice> VideoCaptureSystem::deviceWithUniqueID(std::string_view uniqueID) {
  // A linear, case-sensitive scan in device-list order; the first match wins.
  for (auto& d : devices()) {
    if (d.uniqueID() == uniqueID) return d;
  }
  return std::nullopt;
}

VideoCaptureSystem::ObserverID VideoCaptureSystem::addObserver(VideoCaptureDeviceEvent event, rt::DispatchQueue queue,
                                                               Handler handler) {
  std::lock_guard lock(mutex_);
  // IDs start at 1 and only increase, so a removed ID is never handed out again.
  const ObserverID id = nextObserver_++;
  observers_.emplace(id, Observer{event, std::move(queue), std::move(handler)});
  return id;
}

void VideoCaptureSystem::removeObserver(ObserverID id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

void VideoCaptureSystem::dispatch(VideoCaptureDeviceEvent event,
                                  const std::shared_ptr<VideoCaptureDeviceSource>& device) {
  // Matching observers are copied under the lock, so one that is removed mid-dispatch still
  // receives this event.
  std::vector<Observer> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, o] : observers_) {
      if (o.event == event) targets.push_back(o);
    }
  }
  for (auto& o : targets) {
    // Each post carries its own copy of the handler and a device wrapper, so nothing refers back
    // to `observers_`.
    o.queue.async([handler = o.handler, device = VideoCaptureDevice(device)] { handler(device); });
  }
}

std::optional<VideoCaptureDevice> VideoCaptureDevice::withUniqueID(std::string_view uniqueID,
                                                                   const std::shared_ptr<VideoCaptureSystem>& system) {
  // A null `system` means the process's shared system.
  return (system ? system : VideoCaptureSystem::shared())->deviceWithUniqueID(uniqueID);
}

}  // namespace orvella
