#pragma once
// The capture devices of the process: every provider's devices, in the order the providers were
// added, and the connection and disconnection notifications, delivered to each observer on its
// queue. It also names the USB host through which its cameras' hardware controls are reached (none
// when it has no say). The process's system (shared()) holds the simulated cameras and the cameras
// published through media I/O (such as the camera extension's "Orvella Camera"), with the
// simulated cameras' USB host.
//
// Threads: any. `mutex_` guards the providers, the USB host and the observers; handlers run on
// their queues, never under the lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/runtime/Dispatch.h"
#include "platform/usb/UsbHost.h"
#include "platform/videocapture/VideoCaptureDevice.h"
#include "platform/videocapture/VideoCaptureProvider.h"

namespace orvella {

class VideoCaptureSystem : public std::enable_shared_from_this<VideoCaptureSystem> {
 public:
  using ObserverID = std::uint64_t;
  using Handler = std::function<void(const VideoCaptureDevice&)>;

  static std::shared_ptr<VideoCaptureSystem> create();
  // The process's system; made with the standard providers on first use unless one was set.
  static std::shared_ptr<VideoCaptureSystem> shared();
  static void setShared(std::shared_ptr<VideoCaptureSystem> system);

  void addProvider(std::shared_ptr<VideoCaptureProvider> provider);

  std::shared_ptr<usb::UsbHost> usbHost();
  void setUsbHost(std::shared_ptr<usb::UsbHost> host);

  // Every attached device: the providers in order, each in its own order.
  std::vector<VideoCaptureDevice> devices();
  std::optional<VideoCaptureDevice> deviceWithUniqueID(std::string_view uniqueID);

  // `handler` runs on `queue` for every device that connects (or disconnects) from now on.
  ObserverID addObserver(VideoCaptureDeviceEvent event, rt::DispatchQueue queue, Handler handler);
  void removeObserver(ObserverID id);

 private:
  VideoCaptureSystem() = default;
  void dispatch(VideoCaptureDeviceEvent event, const std::shared_ptr<VideoCaptureDeviceSource>& device);

  struct Observer {
    VideoCaptureDeviceEvent event;
    rt::DispatchQueue queue;
    Handler handler;
  };

  std::mutex mutex_;
  std::vector<std::shared_ptr<VideoCaptureProvider>> providers_;
  std::shared_ptr<usb::UsbHost> usbHost_;
  std::map<ObserverID, Observer> observers_;
  ObserverID nextObserver_ = 1;
};

}  // namespace orvella
